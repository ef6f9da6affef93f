#include "miwear/device/mass/mass_state.hpp"

namespace tarvelin::miwear {

MassStateCell& MASS_STATE() {
  static MassStateCell* cell = new MassStateCell();  // never destroyed: tasks may still use it at exit
  return *cell;
}

asio::awaitable<std::uint16_t> mass_resume_point(const MassResumeKey& key) {
  auto& cell = MASS_STATE();
  auto guard = co_await cell.mutex.lock();
  if (cell.record && cell.record->key == key) co_return cell.record->next_part;
  cell.record = MassResumeState{key, 1};
  co_return 1;
}

asio::awaitable<void> mass_part_acknowledged(const MassResumeKey& key, std::uint16_t part) {
  auto& cell = MASS_STATE();
  // Once per part: free nearly always, and then taken without a trip through the scheduler.
  auto guard = cell.mutex.try_lock();
  if (!guard) guard = co_await cell.mutex.lock();
  if (!cell.record || cell.record->key != key) co_return;
  if (static_cast<std::uint32_t>(part) + 1 > key.total_parts) {
    cell.record.reset();
  } else {
    cell.record->next_part = static_cast<std::uint16_t>(part + 1);
  }
}

asio::awaitable<std::optional<MassResumeState>> mass_resume_record() {
  auto& cell = MASS_STATE();
  auto guard = co_await cell.mutex.lock();
  co_return cell.record;
}

asio::awaitable<void> clear_mass_resume_record() {
  auto& cell = MASS_STATE();
  auto guard = co_await cell.mutex.lock();
  cell.record.reset();
}

}  // namespace tarvelin::miwear
