// "Start copilot": the rep's consent, the lead (created when new), then every step of a call start.
import type { Deal } from "../../service/shapes";
import { readStored, storageKeys } from "../../shell/storage";
import type { MeetingApp } from "../../shell/types";
import { failureText } from "../../shell/failureText";
import { pidsFor } from "./appChoice";
import { appDeps, startCall, type CallDeps } from "./callStart";

export const startTexts = {
  noConsent: "Tell them the call is transcribed first, then tick the box.",
  noName: "Who are you talking to?",
} as const;

export interface StartChoices {
  consent: boolean;
  /** The selected lead, or null for a new one. */
  lead: Deal | null;
  newName: string;
  newCompany: string;
  apps: MeetingApp[];
  appChoice: string;
}

export type StartOutcome = { callId: string } | { error: string };

async function chosenLead(choices: StartChoices, deps: CallDeps): Promise<Deal> {
  if (choices.lead) return choices.lead;
  const name = choices.newName.trim();
  if (!name) throw new Error(startTexts.noName);
  return (await deps.client.createDeal(name, choices.newCompany.trim())).deal;
}

/** Starts the call; a failure after the consent check comes back as its text. */
export async function startCopilot(choices: StartChoices, deps: CallDeps = appDeps): Promise<StartOutcome> {
  if (!choices.consent) return { error: startTexts.noConsent };
  try {
    const callId = await startCall(
      () => chosenLead(choices, deps),
      async (id) => {
        const { url, key } = await deps.client.sttToken(id);
        return {
          stt_url: url,
          stt_key: key,
          pids: pidsFor(choices.appChoice, choices.apps),
          mic_device: readStored(storageKeys.mic) || null,
        };
      },
      deps,
    );
    return { callId };
  } catch (failure) {
    return { error: failureText(failure) };
  }
}
