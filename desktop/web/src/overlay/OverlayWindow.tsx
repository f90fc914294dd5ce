/** The overlay's root view. */
export function OverlayWindow() {
  return <main className="h-full rounded-xl border border-line bg-panel/90" data-testid="overlay" />;
}
