import { useEffect, useRef, useState } from "react";
import { servicePages } from "../../service/client";
import type { Meeting } from "../../service/shapes";
import { shellBridge } from "../../shell/bridge";
import type { Account } from "../frame/useAccount";
import { Button } from "../ui/Button";
import { Choice, ErrorText, TextField } from "../ui/fields";
import { MonoLabel } from "../ui/MonoLabel";
import { Panel } from "../ui/Panel";
import { StepHeading } from "../ui/StepHeading";
import { joinLink } from "./meetings";
import { MemoryPanel } from "./MemoryPanel";
import { OverlayPreview } from "./OverlayPreview";
import { startCopilot } from "./startCopilot";
import { TodayPanel } from "./TodayPanel";
import { usePreCallData } from "./usePreCallData";

interface PreCallScreenProps {
  account: Account;
  onStarted: (callId: string) => void;
  /** Asks the service about the account again. */
  onRecheckAccount: () => void;
}

/** Step 3: the lead, the meeting application, the prospect's consent, and the start of the copilot. */
export function PreCallScreen({ account, onStarted, onRecheckAccount }: PreCallScreenProps) {
  const data = usePreCallData();
  const [leadChoice, setLeadChoice] = useState("");
  const [newName, setNewName] = useState("");
  const [newCompany, setNewCompany] = useState("");
  const [consent, setConsent] = useState(false);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);

  const lead = data.leads.find((deal) => deal.id === leadChoice) ?? null;
  const detected = data.apps.some((app) => app.kind === data.appChoice);

  async function loadMeeting(meeting: Meeting) {
    setError(null);
    const link = joinLink(meeting);
    if (link) void shellBridge.open(link).catch(() => {});
    const dealId = meeting.deal_id;
    if (!dealId) return;
    if (!data.leads.some((deal) => deal.id === dealId)) await data.reloadLeads();
    setLeadChoice(dealId);
  }

  async function start() {
    if (running.current) return;
    running.current = true;
    setError(null);
    if (consent) setStarting(true);
    const outcome = await startCopilot({
      consent,
      lead,
      newName,
      newCompany,
      apps: data.apps,
      appChoice: data.appChoice,
    });
    running.current = false;
    setStarting(false);
    if ("callId" in outcome) onStarted(outcome.callId);
    else setError(outcome.error);
  }

  if (!account.has_offer) return <OfferSetup onRecheckAccount={onRecheckAccount} />;

  return (
    <div className="flex flex-col gap-4">
      {data.meetings.length > 0 && (
        <div className="animate-enter enter-step-0">
          <TodayPanel meetings={data.meetings} onLoad={(meeting) => void loadMeeting(meeting)} />
        </div>
      )}
      <div className="animate-enter enter-step-1">
        <StepHeading step={3}>Who are you about to talk to?</StepHeading>
      </div>

      <div className="animate-enter enter-step-2 flex flex-col gap-2">
        <MonoLabel as="label" htmlFor="lead">
          Lead
        </MonoLabel>
        <Choice id="lead" value={lead ? leadChoice : ""} onChange={(event) => setLeadChoice(event.target.value)}>
          <option value="">New lead</option>
          {data.leads.map((deal, index) => (
            <option key={index} value={deal.id}>
              {deal.company ? `${deal.name} · ${deal.company}` : deal.name}
            </option>
          ))}
        </Choice>
        {lead ? (
          lead.memory && <MemoryPanel memory={lead.memory} />
        ) : (
          <div className="grid grid-cols-2 gap-2">
            <TextField
              aria-label="Their name"
              placeholder="Their name"
              value={newName}
              onChange={(event) => setNewName(event.target.value)}
            />
            <TextField
              aria-label="Company"
              placeholder="Company (optional)"
              value={newCompany}
              onChange={(event) => setNewCompany(event.target.value)}
            />
          </div>
        )}
      </div>

      <div className="animate-enter enter-step-3 flex flex-col gap-2">
        <MonoLabel as="label" htmlFor="app">
          The call is in
        </MonoLabel>
        <Choice
          id="app"
          value={detected ? data.appChoice : ""}
          onChange={(event) => data.chooseApp(event.target.value)}
        >
          {data.apps.map((app, index) => (
            <option key={index} value={app.kind}>
              {app.label}
            </option>
          ))}
          <option value="">Anything playing on this computer</option>
        </Choice>
        {data.apps.length === 0 && (
          <p className="text-[13px] leading-snug text-muted">
            No call app detected yet. Open Zoom, Meet, or Teams and this updates.
          </p>
        )}
      </div>

      <Panel title="Before it listens" className="animate-enter enter-step-4">
        <p className="text-[14px] text-ink-2">Tell them. Something like:</p>
        <p className="mt-2 font-serif text-[17px] leading-snug text-ink">
          “Quick heads up, I use a tool that transcribes our call for my notes. That okay with you?”
        </p>
        <label className="mt-4 flex cursor-pointer items-start gap-3 rounded-lg border border-line bg-bg/60 p-3 transition-colors hover:border-line-2">
          <input
            type="checkbox"
            checked={consent}
            onChange={(event) => setConsent(event.target.checked)}
            className="mt-0.5 size-4 shrink-0 accent-accent"
          />
          <span className="text-[13px] leading-snug text-ink-2">
            I've told them, and they're fine with it. Some states need both sides to agree.
          </span>
        </label>
      </Panel>

      <div className="animate-enter enter-step-5 flex flex-col gap-3">
        <Button full disabled={starting} onClick={() => void start()}>
          {starting ? "Starting…" : "Start copilot"}
        </Button>
        <ErrorText>{error}</ErrorText>
      </div>

      <div className="animate-enter enter-step-6 flex flex-col gap-3 border-t border-line pt-5">
        <OverlayPreview />
        <p className="text-center text-[12px] leading-relaxed text-muted">
          The overlay opens on top of everything. Press ⌘⌥C / Ctrl+Alt+C to hide or show it. The prospect never sees it.
        </p>
      </div>
    </div>
  );
}

/**
 * Without an offer the copilot has nothing to go on: the rep sets it up on the website, and the
 * account is checked again whenever this window comes back into focus.
 */
function OfferSetup({ onRecheckAccount }: { onRecheckAccount: () => void }) {
  useEffect(() => {
    window.addEventListener("focus", onRecheckAccount);
    return () => window.removeEventListener("focus", onRecheckAccount);
  }, [onRecheckAccount]);
  return (
    <div className="flex flex-col gap-4">
      <div className="animate-enter enter-step-0">
        <StepHeading>Set up your offer first.</StepHeading>
      </div>
      <p className="animate-enter enter-step-1 text-[15px] leading-relaxed text-ink-2">
        Two minutes on the website. The copilot uses it on every call.
      </p>
      <div className="animate-enter enter-step-2">
        <Button full onClick={() => void shellBridge.open(servicePages.offerSetup).catch(() => {})}>
          Open offer setup
        </Button>
      </div>
    </div>
  );
}
