// Command queries over the data-fetching hooks: one cache for the front end, keyed by command and arguments.
import useSWR, { type SWRConfiguration } from "swr";
import { invoke } from "../bridge";

type Key = readonly [string, Record<string, unknown> | undefined];
const fetchCommand = ([cmd, args]: Key) => invoke<unknown>(cmd, args);

export function useCommandQuery<T>(options: SWRConfiguration | undefined, cmd: string, args?: Record<string, unknown>) {
  const query = useSWR<T>([cmd, args] as Key, fetchCommand as (key: Key) => Promise<T>, options);
  return { data: query.data, error: query.error as unknown, isLoading: query.isLoading, mutate: query.mutate };
}

/** Like useCommandQuery, but while `paused` there is no key: nothing is fetched and no data given. */
export function useCommandQueryUnless<T>(
  paused: boolean,
  options: SWRConfiguration | undefined,
  cmd: string,
  args?: Record<string, unknown>,
) {
  const query = useSWR<T>(paused ? null : ([cmd, args] as Key), fetchCommand as (key: Key) => Promise<T>, options);
  return {
    data: paused ? undefined : query.data,
    error: query.error as unknown,
    isLoading: query.isLoading,
    mutate: query.mutate,
  };
}

/**
 * Whether a mass transfer (an install) runs; false until the first answer, and a failure keeps the last value.
 * `settled` turns true at the first answer or failure: the pages fetch from the watch only after it, so an
 * install under way is not disturbed by the fetches of a page just opened.
 */
export function useSendingMass(options?: SWRConfiguration) {
  const query = useSWR<boolean>("miwear_is_sending_mass", () => invoke<boolean>("miwear_is_sending_mass"), {
    dedupingInterval: 10,
    focusThrottleInterval: 0,
    ...options,
  });
  const settled = query.data !== undefined || query.error !== undefined;
  return { isSendingMass: query.data === true, settled, mutate: query.mutate };
}
