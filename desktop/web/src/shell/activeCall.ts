// The running call as the main window stores it and sends it with "call-start", and its reader:
// the overlay takes it from local storage and from another window's event, so it is checked.
import { isObject, objectOf, textOf, type DealMemory } from "../service/shapes";
import { storageKeys, writeStored } from "./storage";

export interface ActiveCall {
  callId: string;
  lead: { name: string; company: string };
  /** Passed on exactly as the lead's memory came. */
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

/** The call in a payload, or null when it has no call id to address the service with. */
export function readActiveCall(value: unknown): ActiveCall | null {
  if (!isObject(value) || typeof value.callId !== "string" || value.callId === "") return null;
  const lead = objectOf(value.lead);
  return {
    callId: value.callId,
    lead: { name: textOf(lead.name), company: textOf(lead.company) },
    memory: isObject(value.memory) ? value.memory : null,
  };
}

/** The stored call, or null when the key is absent, unreadable or not valid JSON. */
export function readStoredCall(read: () => string | null): ActiveCall | null {
  try {
    const text = read();
    return text === null ? null : readActiveCall(JSON.parse(text));
  } catch {
    return null;
  }
}
