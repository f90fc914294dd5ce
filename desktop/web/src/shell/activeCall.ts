// The running call as the main window stores it and sends it with "call-start".
import type { DealMemory } from "../service/shapes";
import { readStored, removeStored, storageKeys, writeStored } from "./storage";

export interface ActiveCall {
  callId: string;
  lead: { name: string; company: string };
  memory: DealMemory | null;
}

/** The window-to-window events of a call. */
export const callEvents = {
  start: "call-start",
  endRequest: "call-end-request",
  ended: "call-ended",
} as const;

export function storeActiveCall(call: ActiveCall): void {
  writeStored(storageKeys.activeCall, JSON.stringify(call));
}

export function clearActiveCall(): void {
  removeStored(storageKeys.activeCall);
}

/** The stored call, or null when none is stored or what is stored is not a call. */
export function readActiveCall(): ActiveCall | null {
  const text = readStored(storageKeys.activeCall);
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const call = value as Record<string, unknown>;
    const lead = (typeof call.lead === "object" && call.lead !== null ? call.lead : {}) as Record<string, unknown>;
    if (typeof call.callId !== "string" || call.callId === "") return null;
    return {
      callId: call.callId,
      lead: {
        name: typeof lead.name === "string" ? lead.name : "",
        company: typeof lead.company === "string" ? lead.company : "",
      },
      memory: typeof call.memory === "object" && call.memory !== null ? (call.memory as DealMemory) : null,
    };
  } catch {
    return null;
  }
}
