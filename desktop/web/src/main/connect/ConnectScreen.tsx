import { useState } from "react";
import { servicePages } from "../../service/client";
import { shellBridge } from "../../shell/bridge";
import { Button } from "../ui/Button";
import { ErrorText, TextField } from "../ui/fields";
import { Panel } from "../ui/Panel";
import { StepHeading } from "../ui/StepHeading";
import { codeTexts, looksLikeCode } from "./code";
import { exchangeCode } from "./exchangeCode";

/**
 * Step 1: sign in in the browser, which hands a code back by a link, or type that code. `notice`
 * tells how the last sign-in by link ended, when it failed; the screen's own errors go before it.
 */
export function ConnectScreen({ onSignedIn, notice }: { onSignedIn: () => void; notice: string | null }) {
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function connect() {
    const typed = code.trim();
    if (!looksLikeCode(typed)) {
      setError(codeTexts.malformed);
      return;
    }
    setBusy(true);
    setError(null);
    const signIn = await exchangeCode(typed);
    setBusy(false);
    if (signIn === "signed-in") onSignedIn();
    else setError(signIn === "refused" ? codeTexts.refused : codeTexts.notKept);
  }

  return (
    <div className="flex flex-col gap-4">
      <div className="animate-enter enter-step-0">
        <StepHeading step={1}>Sign in.</StepHeading>
      </div>
      <p className="animate-enter enter-step-1 text-[15px] leading-relaxed text-ink-2">
        Your browser opens the Quornvale site. Sign in there, then come back; the app connects on its own.
      </p>
      <div className="animate-enter enter-step-2">
        <Button full onClick={() => void shellBridge.open(servicePages.desktopSignIn).catch(() => {})}>
          Sign in in your browser
          <svg aria-hidden="true" viewBox="0 0 16 16" className="size-4">
            <path d="M6 3h7v7M13 3 4 12" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
          </svg>
        </Button>
      </div>
      <div className="animate-enter enter-step-3">
        <Panel title="Or connect with a code">
          <p className="text-[14px] leading-relaxed text-ink-2">The website shows a 10-character code. It works once.</p>
          <div className="mt-3 flex flex-col gap-3">
            <TextField
              aria-label="Code"
              value={code}
              onChange={(event) => setCode(event.target.value.toUpperCase())}
              placeholder="XXXXX-XXXXX"
              spellCheck={false}
              autoCapitalize="characters"
              autoComplete="off"
              className="text-center font-mono text-[17px] tracking-[0.28em]"
            />
            <Button variant="ghost" full disabled={busy} onClick={() => void connect()}>
              {busy ? "Connecting…" : "Connect with code"}
            </Button>
            <ErrorText>{error ?? notice}</ErrorText>
          </div>
        </Panel>
      </div>
    </div>
  );
}
