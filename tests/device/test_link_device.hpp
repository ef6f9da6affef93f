#pragma once
// A minimal device for exercising the pool and the link: frame builder, chunked writer, write lock and
// Ack slot over any LinkTransport, plus a reader of what comes back that completes the Ack slot on every
// Ack and records every other packet. (The program's own receive path does far more.)

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/async/runtime.hpp"
#include "miwear/command_pool/command_pool.hpp"
#include "miwear/packet/frame_builder.hpp"
#include "miwear/packet/frame_reader.hpp"
#include "miwear/transport/frame_writer.hpp"

namespace tarvelin::test_util {

class TestLinkDevice final : public miwear::PoolDevice {
 public:
  explicit TestLinkDevice(std::shared_ptr<miwear::LinkTransport> transport)
      : transport_(transport), writer_(std::move(transport)), max_frame_size_(transport_->max_frame_size()) {}

  asio::awaitable<Result<miwear::BuiltFrame>> build_frame(std::span<const std::uint8_t> data,
                                                          miwear::DataChannel channel,
                                                          miwear::DataEncryption encryption) override {
    std::optional<std::span<const std::uint8_t>> key;
    if (enc_key) key = *enc_key;
    co_return miwear::build_data_frame(sequence, data, channel, encryption, key);
  }
  asio::awaitable<Result<void>> write_chunked(std::span<const std::uint8_t> frame) override {
    const auto delay = piece_delay;
    auto pause = [delay] { return delay; };
    co_return co_await writer_.write_chunked(frame, max_frame_size_, std::move(pause));
  }
  async::AsyncMutex& write_lock() override { return write_lock_; }
  miwear::AckSlot& ack_slot() override { return ack_slot_; }

  // Subscribes to the transport: chunks are fed to the reader in delivery order; Acks complete the slot.
  void listen() {
    (void)transport_->subscribe([this](miwear::LinkEvent event) {
      std::lock_guard lock(mutex_);
      if (event.is_error()) {
        errors_.push_back(event.error->plain_text());
        return;
      }
      auto batch = reader_.feed(event.data);
      crc_failures_ += batch.crc_failures;
      for (auto& packet : batch.packets) {
        if (packet.kind == miwear::LinkPacketKind::Ack) {
          ++acks_;
          ack_slot_.complete();
        } else {
          if (ack_data_frames && packet.kind == miwear::LinkPacketKind::Data)
            async::spawn(send_ack(packet.seq));
          packets_.push_back(std::move(packet));
        }
      }
    });
  }

  std::size_t acks() const {
    std::lock_guard lock(mutex_);
    return acks_;
  }
  std::vector<miwear::LinkPacket> packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::size_t crc_failures() const {
    std::lock_guard lock(mutex_);
    return crc_failures_;
  }
  miwear::FrameWriter& writer() { return writer_; }

  // Acknowledges every Data packet from the peer as a single write between frames; it does not need
  // the write lock, so it goes out even while a long exchange holds that.
  asio::awaitable<void> send_ack(std::uint8_t seq) {
    auto frame = miwear::LinkPacket::ack(seq).serialize();
    (void)co_await writer_.write_raw(*frame);
  }

  miwear::FrameSequence sequence;
  std::optional<std::vector<std::uint8_t>> enc_key;
  std::chrono::milliseconds piece_delay{0};
  bool ack_data_frames = false;  // set before listen()

 private:
  std::shared_ptr<miwear::LinkTransport> transport_;
  miwear::FrameWriter writer_;
  const std::size_t max_frame_size_;
  async::AsyncMutex write_lock_;
  miwear::AckSlot ack_slot_;

  mutable std::mutex mutex_;
  miwear::LinkFrameReader reader_;
  std::size_t acks_ = 0;
  std::size_t crc_failures_ = 0;
  std::vector<miwear::LinkPacket> packets_;
  std::vector<std::string> errors_;
};

}  // namespace tarvelin::test_util
