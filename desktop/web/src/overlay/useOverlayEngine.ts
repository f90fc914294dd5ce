// The overlay's one turn engine for the page's whole life, wired to the page's own wrappers of the
// shell, the local storage and the web service.
import { useEffect, useState, useSyncExternalStore } from "react";
import { platformText } from "../main/platform";
import { servicePages, serviceClient, streamTurn } from "../service/client";
import { shellBridge, windowEvents } from "../shell/bridge";
import { readStored, removeStored } from "../shell/storage";
import { createOverlayEngine, type OverlayEngine } from "./engine/engine";
import { engineService, pageClock } from "./engine/ports";
import type { EngineState } from "./engine/state";

function pageEngine(): OverlayEngine {
  return createOverlayEngine({
    shell: shellBridge,
    windowEvents,
    storage: { getItem: readStored, removeItem: removeStored },
    service: engineService({ streamTurn, serviceClient, servicePages }),
    clock: pageClock,
    platform: platformText(),
    random: Math.random,
  });
}

export function useOverlayEngine(): [EngineState, OverlayEngine] {
  const [engine] = useState(pageEngine);
  useEffect(() => engine.connect(), [engine]);
  return [useSyncExternalStore(engine.subscribe, engine.getSnapshot), engine];
}
