// The audio test as pure state changes: levels mark a side as heard, a running test turns on the
// hint for a side still unheard after 10 s, and stopping the test turns the hints off.
import type { Levels, StartResult } from "../../shell/types";

/** A level above this counts as hearing that side. */
export const heardAbove = 0.06;
/** How long a test runs before the hints for an unheard side show. */
export const hintAfterMs = 10_000;

export interface AudioTestState {
  testing: boolean;
  levels: Levels;
  voiceHeard: boolean;
  otherHeard: boolean;
  voiceHint: boolean;
  otherHint: boolean;
  startedAt: number | null;
  /** The sources line of the last started test. */
  info: string | null;
  error: string | null;
}

export const idleAudioTest: AudioTestState = {
  testing: false,
  levels: { mic: 0, remote: 0 },
  voiceHeard: false,
  otherHeard: false,
  voiceHint: false,
  otherHint: false,
  startedAt: null,
  info: null,
  error: null,
};

export type AudioTestAction =
  | { type: "levels"; levels: Levels }
  | { type: "starting" }
  | { type: "started"; result: StartResult; at: number }
  | { type: "startFailed"; error: string }
  | { type: "stopped" }
  | { type: "tick"; now: number };

export function audioTest(state: AudioTestState, action: AudioTestAction): AudioTestState {
  switch (action.type) {
    case "levels":
      return {
        ...state,
        levels: action.levels,
        voiceHeard: state.voiceHeard || action.levels.mic > heardAbove,
        otherHeard: state.otherHeard || action.levels.remote > heardAbove,
      };
    case "starting":
      return { ...state, error: null, voiceHeard: false, otherHeard: false };
    case "started":
      return {
        ...state,
        testing: true,
        startedAt: action.at,
        info: `Mic: ${action.result.mic}. Other side: ${action.result.remote}.`,
      };
    case "startFailed":
      return { ...state, error: action.error };
    case "stopped":
      return { ...state, testing: false, voiceHint: false, otherHint: false };
    case "tick": {
      if (!state.testing || state.startedAt === null || action.now - state.startedAt < hintAfterMs) return state;
      return {
        ...state,
        voiceHint: state.voiceHint || !state.voiceHeard,
        otherHint: state.otherHint || !state.otherHeard,
      };
    }
  }
}

/** A level as the filled width of its meter, in whole per cent; anything but a level reads 0. */
export function meterPercent(level: unknown): number {
  return typeof level === "number" && Number.isFinite(level) ? Math.round(Math.min(1, Math.max(0, level)) * 100) : 0;
}
