/** The step of the sign-up path and the screen's heading. */
export function StepHeading({ step, children }: { step?: number; children: string }) {
  return (
    <div>
      {step !== undefined && (
        <p className="font-mono text-[11px] uppercase tracking-[0.16em] text-accent">Step {step} of 3</p>
      )}
      <h1 className="mt-1.5 font-serif text-[26px] leading-[1.15] tracking-tight text-ink">{children}</h1>
    </div>
  );
}
