/**
 * The wordmark and, once the account is known, its e-mail address with the way to sign out. A long
 * address is cut short with an ellipsis; the action always shows whole.
 */
export function Header({ email, onSignOut }: { email: string | null; onSignOut: () => void }) {
  return (
    <header className="flex items-center justify-between gap-4">
      <div className="flex shrink-0 items-center gap-2">
        <span className="font-serif text-[22px] leading-none tracking-tight text-ink">Quornvale</span>
        <span className="rounded border border-line-2 px-1.5 py-[3px] font-mono text-[10px] uppercase leading-none tracking-[0.14em] text-muted">
          desktop
        </span>
      </div>
      {email !== null && (
        <button
          type="button"
          onClick={onSignOut}
          title={email}
          className="flex min-w-0 items-baseline font-mono text-[11px] text-muted transition-colors hover:text-ink"
        >
          <span className="min-w-0 truncate">{email}</span>
          <span className="shrink-0 whitespace-pre"> · sign out</span>
        </button>
      )}
    </header>
  );
}
