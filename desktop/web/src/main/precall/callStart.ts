// The steps every call start runs, from the pre-call screen and from the self-test alike: the call
// with the service, capture in the shell, and the overlay shown and handed the call. A start never
// leaves a call open on the service: one that fails, or that the program's quit stops, ends the call
// it made.
import { serviceClient } from "../../service/client";
import { objectOf, type Deal } from "../../service/shapes";
import { defaultCallState } from "../../shared/turnTypes";
import { callEvents, readStoredCall, storeActiveCall, type ActiveCall } from "../../shell/activeCall";
import { shellBridge, windowEvents } from "../../shell/bridge";
import { readStored, removeStored, storageKeys } from "../../shell/storage";
import type { StartArgs } from "../../shell/types";
import { collapsedSize } from "../../overlay/controls";
import { pageQuit, pageStarts, type QuitWatch, type WorkSet } from "../underWay";

/** What a call start talks to; tests hand in their own. */
export interface CallDeps {
  client: Pick<
    typeof serviceClient,
    "deals" | "createDeal" | "startCall" | "consent" | "warmTurn" | "sttToken" | "end"
  >;
  shell: Pick<typeof shellBridge, "startCapture" | "stopCapture" | "overlay" | "log">;
  events: Pick<typeof windowEvents, "emit" | "on">;
  /** The starts under way, and the program's quit, which waits for them. */
  starts: WorkSet;
  quit: QuitWatch;
}

export const appDeps: CallDeps = {
  client: serviceClient,
  shell: shellBridge,
  events: windowEvents,
  starts: pageStarts,
  quit: pageQuit,
};

/** A start that the program's quit stopped fails with this text. */
export const quittingText = "Quornvale is quitting.";

/** The overlay's size when a call opens. */
const overlayArgs = { visible: true, ...collapsedSize };

/**
 * How long a new call waits for the running one to end: the overlay's End stops capture, waits up to
 * 3 s for the last results, then posts the end request.
 */
export const runningEndWaitMs = 10_000;

interface CallEndWait {
  /** Resolves when the overlay reports the call ended. */
  ended: Promise<void>;
  stop(): void;
}

/** Listens for the end of `callId`; without a way to listen it counts as ended. */
function waitForEnd(callId: string, events: CallDeps["events"]): CallEndWait & { listening: Promise<unknown> } {
  let settle = () => {};
  const ended = new Promise<void>((resolve) => (settle = resolve));
  const listening = events.on(callEvents.ended, (payload) => {
    if (objectOf(payload).callId === callId) settle();
  });
  listening.catch(() => settle());
  return { ended, listening, stop: () => void listening.then((stop) => stop(), () => {}) };
}

/** The running call, as stored when it started. */
const storedCall = () => readStoredCall(() => readStored(storageKeys.activeCall));

/** Resolves once the overlay reports that `callId` has ended. */
export function whenCallEnds(callId: string, events: CallDeps["events"] = windowEvents): Promise<void> {
  const wait = waitForEnd(callId, events);
  return wait.ended.finally(wait.stop);
}

/**
 * Ends the running call (the stored one) as the overlay's End does and waits until it has ended, or
 * `runningEndWaitMs` at most: the new call's capture would stop the old one's before its end request.
 */
export async function endRunningCall(deps: CallDeps): Promise<void> {
  const running = storedCall();
  if (!running) return;
  const { callId } = running;
  const wait = waitForEnd(callId, deps.events);
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const ranOut = new Promise<void>((resolve) => (timer = setTimeout(resolve, runningEndWaitMs)));
    const asked = wait.listening.then(() => deps.events.emit(callEvents.endRequest, { callId }));
    // Without a way to ask, the new call does not wait.
    await Promise.race([wait.ended, ranOut, asked.then(() => new Promise<void>(() => {}), () => {})]);
  } finally {
    clearTimeout(timer);
    wait.stop();
  }
}

/**
 * Starts a call: the lead, the end of the running call, the call with the service and its consent
 * (the suggestion engine's warm-up not waited for), capture with the arguments `captureFor` gives,
 * and the overlay shown and handed the call; the call id when it runs. A failure stops capture and
 * ends, with the service, a call that it made. A quit that comes on the way stops the start before
 * the service makes the call, ends the call there when capture has not started, and otherwise lets
 * the overlay end it as its End does, and waits for that.
 */
export function startCall(
  leadFor: () => Promise<Deal>,
  captureFor: (callId: string) => Promise<StartArgs>,
  deps: CallDeps,
): Promise<string> {
  return deps.quit.beforeQuit(deps.starts.track(runStart(leadFor, captureFor, deps)));
}

function stopForQuit(deps: CallDeps): void {
  if (deps.quit.quitting()) throw new Error(quittingText);
}

async function runStart(
  leadFor: () => Promise<Deal>,
  captureFor: (callId: string) => Promise<StartArgs>,
  deps: CallDeps,
): Promise<string> {
  let callId: string | null = null;
  let wait: CallEndWait | null = null;
  try {
    const lead = await leadFor();
    // On a quit the overlay ends the running call itself.
    if (!deps.quit.quitting()) await endRunningCall(deps);
    stopForQuit(deps);
    callId = (await deps.client.startCall(lead.id)).call_id;
    wait = waitForEnd(callId, deps.events);
    stopForQuit(deps);
    await deps.client.consent(callId);
    deps.client.warmTurn(callId).catch(() => {});
    const capture = await captureFor(callId);
    stopForQuit(deps);
    await handOver(callId, lead, capture, deps);
    if (deps.quit.quitting()) await wait.ended;
    return callId;
  } catch (failure) {
    await deps.shell.stopCapture().catch(() => {});
    if (callId !== null) await endUnstarted(callId, deps);
    throw failure;
  } finally {
    wait?.stop();
  }
}

/** Starts capture, stores the running call and hands it to the overlay. */
async function handOver(callId: string, lead: Deal, capture: StartArgs, deps: CallDeps): Promise<void> {
  await deps.shell.startCapture(capture);
  const call: ActiveCall = { callId, lead: { name: lead.name, company: lead.company }, memory: lead.memory };
  storeActiveCall(call);
  await deps.shell.overlay(overlayArgs);
  await deps.events.emit(callEvents.start, call);
}

/**
 * Ends, with the service, a call whose start failed: nothing was said in it. It is no longer the
 * stored call either; a failure of the end leaves the call to the service.
 */
async function endUnstarted(callId: string, deps: CallDeps): Promise<void> {
  if (storedCall()?.callId === callId) removeStored(storageKeys.activeCall);
  await deps.client.end(callId, { transcript: [], state: defaultCallState }).catch(() => {});
}
