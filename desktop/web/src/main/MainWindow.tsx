/** The main window's root view. */
export function MainWindow() {
  return (
    <main className="grid h-full place-items-center">
      <p className="font-serif text-2xl text-ink" data-testid="wordmark">
        Quornvale
      </p>
    </main>
  );
}
