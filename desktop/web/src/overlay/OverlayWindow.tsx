// The overlay's root view: the panel that the rep reads during a call, drawn from the turn engine's
// state and the user's choices of size, diagnostics and opacity.
import { useCallback } from "react";
import { shellBridge } from "../shell/bridge";
import { failureText } from "../shell/failureText";
import { ErrorBoundary, WindowError } from "../ui/ErrorBoundary";
import type { OverlayControls } from "./controls";
import type { OverlayEngine } from "./engine/engine";
import type { EngineState } from "./engine/state";
import { Checklist } from "./panel/Checklist";
import { Corners } from "./panel/Corners";
import { DiagnosticsRail } from "./panel/DiagnosticsRail";
import { PanelFooter } from "./panel/PanelFooter";
import { PanelHeader } from "./panel/PanelHeader";
import { SayBlock } from "./panel/SayBlock";
import { Strip } from "./panel/Strip";
import { TranscriptTail } from "./panel/TranscriptTail";
import { Wave } from "./panel/Wave";
import { useOverlayControls } from "./useOverlayControls";
import { useOverlayEngine } from "./useOverlayEngine";
import { endToEndMs, isStop, signalOf, stageIndex, warningOf } from "./view";

/**
 * The engine lives as long as the window: a panel that fails to render leaves a message with the
 * way back to the panel, and the call goes on.
 */
export function OverlayWindow() {
  const [state, engine] = useOverlayEngine();
  const [controls, setControls] = useOverlayControls();
  return (
    <ErrorBoundary
      onError={(error) => void shellBridge.log(`overlay window: panel failed: ${failureText(error)}`)}
      fallback={(back) => (
        <main data-testid="overlay" className="overlay-panel flex h-full flex-col justify-center rounded-xl border px-4">
          <WindowError large={false} backLabel="Back" onBack={back} />
        </main>
      )}
    >
      <OverlayPanel state={state} engine={engine} controls={controls} setControls={setControls} />
    </ErrorBoundary>
  );
}

interface OverlayPanelProps {
  state: EngineState;
  engine: OverlayEngine;
  controls: OverlayControls;
  setControls: (change: (c: OverlayControls) => OverlayControls) => void;
}

function OverlayPanel({ state, engine, controls, setControls }: OverlayPanelProps) {
  const { expanded, diagnostics } = controls;
  const { call, phase, suggestions } = state;
  const stop = isStop(state);
  const toggleExpanded = useCallback(() => setControls((c) => ({ ...c, expanded: !c.expanded })), [setControls]);

  return (
    <main
      data-testid="overlay"
      data-stop={stop}
      data-phase={phase}
      data-live={state.live}
      data-expanded={expanded}
      className="overlay-panel relative flex h-full flex-col overflow-hidden rounded-xl border"
    >
      <Corners />
      {/* Built anew for every call, so that its entrance plays again. */}
      <div key={call?.callId ?? "idle"} className="animate-enter flex min-h-0 flex-1 flex-col gap-3 px-4 pt-3.5 pb-3">
        <PanelHeader
          current={call ? stageIndex(state.callState) : null}
          signal={signalOf(state)}
          phase={phase}
          live={state.live}
          endToEnd={diagnostics ? endToEndMs(state.timings) : null}
          expanded={expanded}
          onToggleExpanded={toggleExpanded}
        />
        <div className="quiet-scroll -mr-2 flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto pr-2">
          <Wave phase={phase} />
          <Strip stop={stop} warning={warningOf(state)} />
          <SayBlock state={state} />
          {expanded && (
            <section data-testid="expanded" className="flex min-h-0 flex-1 flex-col gap-3 border-t border-line pt-3">
              <Checklist callState={state.callState} />
              <TranscriptTail transcript={state.transcript} interimLine={state.interimLine} />
            </section>
          )}
        </div>
        {diagnostics && <DiagnosticsRail timings={state.timings} />}
        <PanelFooter
          engine={engine}
          hasSuggestion={suggestions.length > 0}
          showingAlternative={state.showAlternative && Boolean(suggestions.at(-1)?.alternative)}
          canSaveMe={call !== null && phase !== "thinking"}
          canEnd={call !== null && !state.ending}
          ending={state.ending}
        />
      </div>
    </main>
  );
}
