// Form fields of the main window: one look for every text field and choice list.
import type { InputHTMLAttributes, SelectHTMLAttributes } from "react";
import { cx } from "../../ui/cx";

export function TextField({ className, ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return <input type="text" className={cx("field", className)} {...props} />;
}

export function Choice({ className, children, ...props }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <div className="relative">
      <select className={cx("field appearance-none truncate pr-9", className)} {...props}>
        {children}
      </select>
      <svg
        aria-hidden="true"
        viewBox="0 0 12 12"
        className="pointer-events-none absolute right-3 top-1/2 size-3 -translate-y-1/2 text-muted"
      >
        <path d="M2.5 4.5 6 8l3.5-3.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      </svg>
    </div>
  );
}

/** A text in the danger colour, announced when it appears. */
export function ErrorText({ children }: { children: string | null }) {
  if (!children) return null;
  return (
    <p role="alert" className="text-[13px] leading-snug text-danger">
      {children}
    </p>
  );
}
