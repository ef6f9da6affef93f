// Application-wide start-up work that the frame runs at mount; the dialogs and events fill these in.

/** The new-version check; runs once at mount. */
export function startUpdateCheck(): void {}

/** The "open-resource" subscription; returns its removal. */
export function subscribeOpenResource(): () => void {
  return () => {};
}

/** The window's close-request handler; returns its removal. */
export function registerCloseRequest(): () => void {
  return () => {};
}

/** The start-up permission check, run 500 ms after mount. */
export function startupPermissionCheck(): void {}
