// The steps every call start runs, from the pre-call screen and from the self-test alike: the call
// with the service, capture in the shell, and the overlay shown and handed the call.
import { serviceClient } from "../../service/client";
import type { Deal } from "../../service/shapes";
import { callEvents, storeActiveCall, type ActiveCall } from "../../shell/activeCall";
import { shellBridge, windowEvents } from "../../shell/bridge";
import type { StartArgs } from "../../shell/types";
import { collapsedSize } from "../../overlay/controls";

/** What a call start talks to; tests hand in their own. */
export interface CallDeps {
  client: Pick<typeof serviceClient, "deals" | "createDeal" | "startCall" | "consent" | "warmTurn" | "sttToken">;
  shell: Pick<typeof shellBridge, "startCapture" | "stopCapture" | "overlay" | "log">;
  events: Pick<typeof windowEvents, "emit">;
}

export const appDeps: CallDeps = { client: serviceClient, shell: shellBridge, events: windowEvents };

/** The overlay's size when a call opens. */
const overlayArgs = { visible: true, ...collapsedSize };

/** Creates the lead's call and records the consent; the suggestion engine's warm-up is not waited for. */
export async function openCall(lead: Deal, deps: CallDeps): Promise<string> {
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
