// The overlay's one turn engine for the page's whole life, wired to the page's own wrappers of the
// shell, the local storage and the web service.
import { useEffect, useState, useSyncExternalStore } from "react";
import { platformText } from "../shared/platform";
import { servicePages, serviceClient, streamTurn } from "../service/client";
import { callEvents } from "../shell/activeCall";
import { shellBridge, windowEvents } from "../shell/bridge";
import { readStored, removeStored, sessionStore, writeStored } from "../shell/storage";
import { reloadToken, tokenReloaded } from "../shell/token";
import { createOverlayEngine, type OverlayEngine } from "./engine/engine";
import { engineService, pageClock, type EngineService } from "./engine/ports";
import type { EngineState } from "./engine/state";

// Every request waits for a token read that a call start began.
function afterTokenReload(service: EngineService): EngineService {
  return {
    streamTurn: (...args) => tokenReloaded().then(() => service.streamTurn(...args)),
    explain: (...args) => tokenReloaded().then(() => service.explain(...args)),
    end: (...args) => tokenReloaded().then(() => service.end(...args)),
    callSummaryUrl: service.callSummaryUrl,
  };
}

function pageEngine(): OverlayEngine {
  return createOverlayEngine({
    shell: shellBridge,
    windowEvents,
    storage: { getItem: readStored, setItem: writeStored, removeItem: removeStored },
    session: sessionStore,
    service: afterTokenReload(engineService({ streamTurn, serviceClient, servicePages })),
    clock: pageClock,
    platform: platformText(),
    random: Math.random,
  });
}

export function useOverlayEngine(): [EngineState, OverlayEngine] {
  const [engine] = useState(pageEngine);
  useEffect(() => engine.connect(), [engine]);
  useEffect(() => {
    const listening = windowEvents.on(callEvents.start, () => void reloadToken());
    return () => void listening.then((stop) => stop(), () => {});
  }, []);
  return [useSyncExternalStore(engine.subscribe, engine.getSnapshot), engine];
}
