// The self-test: a whole call for the lead "Hearing test" with all system audio and the default
// microphone, started without any input and ended after the given number of seconds. It reports
// only through the console and the log.
import { callEvents } from "../../shell/activeCall";
import { currentToken } from "../../shell/token";
import type { StartArgs } from "../../shell/types";
import { failureText } from "../../shell/failureText";
import { appDeps, startCall, type CallDeps } from "./callStart";

export const selfTestLead = "Hearing test";
/** The shell never asks for more (4 hours); a timer of more than about 24 days would fire at once. */
export const maxSelfTestSeconds = 4 * 60 * 60;

/** Runs the self-test; `started` receives the call id once the overlay has the call. */
export async function runSelfTest(
  seconds: number,
  started: (callId: string) => void,
  deps: CallDeps = appDeps,
): Promise<void> {
  const log = (text: string) => {
    console.log(`[selftest] ${text}`);
    void deps.shell.log(`selftest: ${text}`);
  };
  log(`event received (${seconds}s)`);
  if (!currentToken()) {
    log("not connected; connect with a code first");
    return;
  }
  try {
    const callId = await startCall(
      async () => {
        const { deals } = await deps.client.deals();
        return deals.find((deal) => deal.name === selfTestLead) ?? (await deps.client.createDeal(selfTestLead, "")).deal;
      },
      // Without a streaming key the shell captures without transcription.
      (id) =>
        deps.client.sttToken(id).then(
          ({ url, key }): StartArgs => ({ stt_url: url, stt_key: key, pids: [], mic_device: null }),
          (failure: unknown) => {
            log(`no transcription: ${failureText(failure)}`);
            return { pids: [], mic_device: null };
          },
        ),
      deps,
    );
    started(callId);
    const runFor = Math.min(seconds, maxSelfTestSeconds);
    log(`call ${callId} running for ${runFor}s`);
    setTimeout(() => {
      deps.events.emit(callEvents.endRequest, { callId }).catch(() => {});
    }, runFor * 1000);
  } catch (failure) {
    log(`failed: ${failureText(failure)}`);
  }
}
