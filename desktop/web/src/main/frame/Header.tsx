/** The wordmark and, once the account is known, its e-mail address with the way to sign out. */
export function Header({ email, onSignOut }: { email: string | null; onSignOut: () => void }) {
  return (
    <header className="flex items-center justify-between gap-4">
      <div className="flex items-center gap-2">
        <span className="font-serif text-[22px] leading-none tracking-tight text-ink">Quornvale</span>
        <span className="rounded border border-line-2 px-1.5 py-[3px] font-mono text-[10px] uppercase leading-none tracking-[0.14em] text-muted">
          desktop
        </span>
      </div>
      {email !== null && (
        <button
          type="button"
          onClick={onSignOut}
          className="min-w-0 truncate font-mono text-[11px] text-muted transition-colors hover:text-ink"
        >
          {email} · sign out
        </button>
      )}
    </header>
  );
}
