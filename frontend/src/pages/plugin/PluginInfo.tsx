import { useMemo } from "react";
import { useAnimatedRouter } from "../../frame/animated-router";
import { parseDetailQuery } from "./model";
import { PluginInfo } from "./PluginDetail";

/** The detail as its own route; the entry and its flag travel in the address. */
export default function PluginInfoPage() {
  const router = useAnimatedRouter();
  const { plugin, local } = router.query;
  const parsed = useMemo(() => parseDetailQuery({ plugin, local }), [plugin, local]);
  return <PluginInfo plugin={parsed?.entry ?? null} local={parsed?.local ?? false} />;
}
