// The steps every call start runs, from the pre-call screen and from the self-test alike: the call
// with the service, capture in the shell, and the overlay shown and handed the call.
import { serviceClient } from "../../service/client";
import { objectOf, type Deal } from "../../service/shapes";
import { callEvents, readStoredCall, storeActiveCall, type ActiveCall } from "../../shell/activeCall";
import { shellBridge, windowEvents } from "../../shell/bridge";
import { readStored, storageKeys } from "../../shell/storage";
import type { StartArgs } from "../../shell/types";
import { collapsedSize } from "../../overlay/controls";

/** What a call start talks to; tests hand in their own. */
export interface CallDeps {
  client: Pick<typeof serviceClient, "deals" | "createDeal" | "startCall" | "consent" | "warmTurn" | "sttToken">;
  shell: Pick<typeof shellBridge, "startCapture" | "stopCapture" | "overlay" | "log">;
  events: Pick<typeof windowEvents, "emit" | "on">;
}

export const appDeps: CallDeps = { client: serviceClient, shell: shellBridge, events: windowEvents };

/** The overlay's size when a call opens. */
const overlayArgs = { visible: true, ...collapsedSize };

/**
 * How long a new call waits for the running one to end: the overlay's End stops capture, waits up to
 * 3 s for the last results, then posts the end request and opens the summary.
 */
export const runningEndWaitMs = 10_000;

/**
 * Ends the running call (the stored one) as the overlay's End does and waits until it has ended, or
 * `runningEndWaitMs` at most: the new call's capture would stop the old one's before its end request.
 */
export async function endRunningCall(deps: CallDeps): Promise<void> {
  const running = readStoredCall(() => readStored(storageKeys.activeCall));
  if (!running) return;
  const { callId } = running;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let listening: Promise<() => void> | undefined;
  try {
    await new Promise<void>((resolve) => {
      timer = setTimeout(resolve, runningEndWaitMs);
      listening = deps.events.on(callEvents.ended, (payload) => {
        if (objectOf(payload).callId === callId) resolve();
      });
      // Without a way to ask, the new call does not wait.
      listening.then(() => deps.events.emit(callEvents.endRequest, { callId })).catch(() => resolve());
    });
  } finally {
    clearTimeout(timer);
    listening?.then((stop) => stop(), () => {});
  }
}

/**
 * Ends the running call first, then creates the lead's call and records the consent; the suggestion
 * engine's warm-up is not waited for.
 */
export async function openCall(lead: Deal, deps: CallDeps): Promise<string> {
  await endRunningCall(deps);
  const { call_id: callId } = await deps.client.startCall(lead.id);
  await deps.client.consent(callId);
  deps.client.warmTurn(callId).catch(() => {});
  return callId;
}

/** Starts capture, stores the running call and hands it to the overlay. */
export async function handOver(callId: string, lead: Deal, capture: StartArgs, deps: CallDeps): Promise<void> {
  await deps.shell.startCapture(capture);
  const call: ActiveCall = { callId, lead: { name: lead.name, company: lead.company }, memory: lead.memory };
  storeActiveCall(call);
  await deps.shell.overlay(overlayArgs);
  await deps.events.emit(callEvents.start, call);
}

/** Stops whatever capture a failed start left running; nothing else is undone. */
export async function abandonStart(deps: CallDeps): Promise<void> {
  await deps.shell.stopCapture().catch(() => {});
}
