// The frame mounts this in its fixed place; the application-wide dialogs fill it.
export function UpdateDialog() {
  return null;
}
