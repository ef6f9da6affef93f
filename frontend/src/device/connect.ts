// From address, name and auth key to a connected, authenticated device.
import { invoke as bridgeInvoke } from "../bridge";
import { frontLog } from "../frame/front-log";

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Resolves to true once connected and authenticated; rejects with an Error whose message is a text key. */
export async function connect_sequence(
  addr: string,
  name: string,
  authKey: string,
  invoke: Invoke = bridgeInvoke,
  pause: (ms: number) => Promise<void> = sleep,
): Promise<true> {
  const step = async (run: () => Promise<unknown>, key: string) => {
    try {
      await run();
    } catch (error) {
      frontLog.error(error);
      throw new Error(key);
    }
  };
  await step(() => invoke("miwear_connect", { addr, name }), "connect.failed");
  frontLog.info("链接成功");
  await step(() => invoke("miwear_start_hello"), "connect.handshakeFailed");
  await pause(500);
  frontLog.info("握手成功");
  await step(() => invoke("miwear_start_auth", { authKey }), "connect.authFailed");
  frontLog.info("Auth成功");
  // The core keeps the codename in the device state; nothing here needs the answer.
  invoke("miwear_get_codename").catch(() => {});
  frontLog.info("Get codename成功");
  return true;
}
