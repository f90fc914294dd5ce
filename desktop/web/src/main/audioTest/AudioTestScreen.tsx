import { useEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { shellBridge } from "../../shell/bridge";
import { storageKeys, writeStored } from "../../shell/storage";
import type { MeetingApp } from "../../shell/types";
import { failureText } from "../../shell/failureText";
import { platformKind } from "../../shared/platform";
import { Button } from "../ui/Button";
import { Choice, ErrorText } from "../ui/fields";
import { MonoLabel } from "../ui/MonoLabel";
import { Panel } from "../ui/Panel";
import { StepHeading } from "../ui/StepHeading";
import { audioTest, idleAudioTest } from "./audioTestState";
import { LevelRow } from "./LevelRow";
import { audioTestTexts } from "./texts";

const tickMs = 1000;

/** Step 2: a short capture without transcription, to see that both sides are heard. */
export function AudioTestScreen({ onDone }: { onDone: () => void }) {
  const texts = audioTestTexts[platformKind()];
  const [apps, setApps] = useState<MeetingApp[]>([]);
  const [microphones, setMicrophones] = useState<string[]>([]);
  const [mic, setMic] = useState("");
  const [test, dispatch] = useReducer(audioTest, idleAudioTest);
  const testing = useRef(false);
  const shown = useRef(true);
  testing.current = test.testing;

  useEffect(() => {
    shown.current = true;
    shellBridge.meetingApps().then(setApps, () => {});
    shellBridge.microphones().then(setMicrophones, () => {});
    const listening = shellBridge.onLevels((levels) => dispatch({ type: "levels", levels }));
    return () => {
      shown.current = false;
      listening.then((stop) => stop(), () => {});
      if (testing.current) shellBridge.stopCapture().catch(() => {});
    };
  }, []);

  // Opening the screen resets the stored choice to the system default.
  useEffect(() => writeStored(storageKeys.mic, mic), [mic]);

  useEffect(() => {
    if (!test.testing) return;
    const timer = setInterval(() => dispatch({ type: "tick", now: Date.now() }), tickMs);
    return () => clearInterval(timer);
  }, [test.testing]);

  async function startTest() {
    dispatch({ type: "starting" });
    try {
      const result = await shellBridge.startCapture({ mic_device: mic || null, pids: [] });
      // A test that starts after the screen went away is stopped at once.
      if (!shown.current) return void shellBridge.stopCapture().catch(() => {});
      dispatch({ type: "started", result, at: Date.now() });
    } catch (failure) {
      dispatch({ type: "startFailed", error: failureText(failure) });
    }
  }

  async function stopTest() {
    await shellBridge.stopCapture().catch(() => {});
    dispatch({ type: "stopped" });
  }

  async function finish() {
    await stopTest();
    onDone();
  }

  const bothHeard = test.voiceHeard && test.otherHeard;
  return (
    <div className="flex flex-col gap-4">
      <div className="animate-enter enter-step-0">
        <StepHeading step={2}>Can it hear both sides?</StepHeading>
      </div>
      <p className="animate-enter enter-step-1 text-[14px] leading-relaxed text-ink-2">{texts.intro}</p>

      <div className="animate-enter enter-step-2 flex flex-col gap-2">
        <MonoLabel as="label" htmlFor="microphone">
          Microphone
        </MonoLabel>
        <Choice id="microphone" value={mic} onChange={(event) => setMic(event.target.value)}>
          <option value="">System default</option>
          {microphones.map((name, index) => (
            <option key={index} value={name}>
              {name}
            </option>
          ))}
        </Choice>
      </div>

      <Panel className="animate-enter enter-step-3 flex flex-col gap-4">
        <LevelRow
          label="Your voice"
          level={test.levels.mic}
          heard={test.voiceHeard}
          waiting={test.testing ? "Say something" : null}
        >
          {test.voiceHint && !test.voiceHeard && (
            <Hint text={texts.voiceHint}>
              {texts.settings && (
                <Button variant="link" onClick={() => void shellBridge.openSettings("microphone").catch(() => {})}>
                  Open Microphone settings
                </Button>
              )}
            </Hint>
          )}
        </LevelRow>
        <LevelRow
          label="The other side"
          level={test.levels.remote}
          heard={test.otherHeard}
          waiting={test.testing ? "Play any video" : null}
        >
          <p className="text-[13px] leading-snug text-muted">Play a YouTube video or any sound. The bar should move.</p>
          {test.otherHint && !test.otherHeard && (
            <Hint text={texts.otherHint}>
              {texts.settings && (
                <Button variant="link" onClick={() => void shellBridge.openSettings("audio_capture").catch(() => {})}>
                  Open Screen &amp; System Audio Recording settings
                </Button>
              )}
            </Hint>
          )}
        </LevelRow>
      </Panel>

      <div className="animate-enter enter-step-4 flex flex-col gap-3">
        {test.testing ? (
          <Button variant="ghost" full onClick={() => void stopTest()}>
            Stop test
          </Button>
        ) : (
          <Button full onClick={() => void startTest()}>
            Test audio
          </Button>
        )}
        {test.info && <p className="font-mono text-[12px] leading-snug text-muted">{test.info}</p>}
        <ErrorText>{test.error}</ErrorText>
        {apps.length > 0 && (
          <p className="text-[13px] text-ink-2">Running now: {apps.map((app) => app.label).join(", ")}.</p>
        )}
      </div>

      <div className="animate-enter enter-step-5 border-t border-line pt-5">
        <Button variant={bothHeard ? "primary" : "ghost"} full onClick={() => void finish()}>
          {bothHeard ? "Both heard. Continue" : "Continue anyway"}
        </Button>
      </div>
    </div>
  );
}

function Hint({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <div className="rounded-lg border border-warn/30 bg-warn/5 px-3 py-2.5">
      <p className="text-[13px] leading-snug text-warn">{text}</p>
      {children && <div className="mt-1.5">{children}</div>}
    </div>
  );
}
