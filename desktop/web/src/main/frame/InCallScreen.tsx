/** Shown while the overlay runs the call; the call is ended from the overlay. */
export function InCallScreen({ callId }: { callId: string | null }) {
  return (
    <div className="flex flex-col gap-4">
      <div className="animate-enter enter-step-0 flex items-center gap-3">
        {/* Still on purpose: this window stays open, unwatched, for the whole call. */}
        <span className="relative flex size-2.5" aria-hidden="true">
          <span className="absolute -inset-1 rounded-full bg-accent/25" />
          <span className="relative inline-flex size-2.5 rounded-full bg-accent shadow-[0_0_8px_var(--color-accent)]" />
        </span>
        <h1 className="font-serif text-[26px] leading-tight tracking-tight text-ink">Copilot is on.</h1>
      </div>
      <p className="animate-enter enter-step-1 text-[15px] leading-relaxed text-ink-2">
        The overlay is listening. Keep this window out of the way; end the call from the overlay.
      </p>
      <p className="panel animate-enter enter-step-2 text-[13px] leading-relaxed text-muted">
        Shortcuts: ⌘⌥S / Ctrl+Alt+S for Save Me. ⌘⌥C / Ctrl+Alt+C hides or shows the overlay.
      </p>
      {callId && (
        <p className="animate-enter enter-step-3 font-mono text-[12px] tracking-[0.08em] text-muted">
          Call {callId.slice(0, 8)}
        </p>
      )}
    </div>
  );
}
