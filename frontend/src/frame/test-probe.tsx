import { useEffect } from "react";
import { invoke } from "../bridge";
import { useI18n } from "../i18n";
import { frontLog } from "./front-log";
import { showErrorToast, useAppToast } from "./toast";

/**
 * Only under the browser tests' mock bridge: lets a test call a command the way a page does, failures shown
 * as the error toast of the error display convention. Nothing is installed in the window or the rig.
 */
export function TestProbe() {
  const dispatch = useAppToast();
  const { t } = useI18n();
  useEffect(() => {
    const w = window as { __TARVELIN_MOCK_BRIDGE__?: unknown; __tarvelinFrame?: unknown };
    if (!w.__TARVELIN_MOCK_BRIDGE__) return;
    w.__tarvelinFrame = {
      call: (cmd: string, args?: Record<string, unknown>) =>
        invoke(cmd, args).catch((error: unknown) => {
          const message = error instanceof Error ? error.message : String(error);
          frontLog.error("command failed:", message);
          showErrorToast(dispatch, t(message));
        }),
    };
    return () => {
      delete w.__tarvelinFrame;
    };
  }, [dispatch, t]);
  return null;
}
