import { AppsRegular, ClockRegular, BoxMultipleRegular, PuzzlePieceRegular } from "@fluentui/react-icons";
import type { ReactNode } from "react";
import { InstallKind } from "./queue";

const STYLE = { fontSize: 28 };

export function kindIcon(kind: InstallKind): () => ReactNode {
  switch (kind) {
    case InstallKind.WatchFace:
      return () => <ClockRegular style={STYLE} />;
    case InstallKind.ThirdPartyApp:
      return () => <AppsRegular style={STYLE} />;
    case InstallKind.Firmware:
      return () => <BoxMultipleRegular style={STYLE} />;
    default:
      return () => <PuzzlePieceRegular style={STYLE} />;
  }
}
