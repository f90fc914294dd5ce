// The overlay's root view: the panel that the rep reads during a call, drawn from the turn engine's
// state and the user's choices of size, diagnostics and opacity.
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
import { isStop, warningOf } from "./view";

export function OverlayWindow() {
  const [state, engine] = useOverlayEngine();
  const [controls, setControls] = useOverlayControls();
  const { expanded, diagnostics } = controls;
  const stop = isStop(state);

  return (
    <main
      data-testid="overlay"
      data-stop={stop}
      data-phase={state.phase}
      data-live={state.live}
      data-expanded={expanded}
      className="overlay-panel relative flex h-full flex-col overflow-hidden rounded-xl border transition-colors duration-300"
    >
      <Corners />
      {/* Built anew for every call, so that its entrance plays again. */}
      <div key={state.call?.callId ?? "idle"} className="animate-enter flex min-h-0 flex-1 flex-col gap-3 px-4 pt-3.5 pb-3">
        <PanelHeader
          state={state}
          diagnostics={diagnostics}
          expanded={expanded}
          onToggleExpanded={() => setControls((c) => ({ ...c, expanded: !c.expanded }))}
        />
        <div className="quiet-scroll -mr-2 flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto pr-2">
          <Wave phase={state.phase} />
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
        <PanelFooter state={state} engine={engine} />
      </div>
    </main>
  );
}
