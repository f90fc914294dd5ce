// Form fields of the main window: one look for every text field and choice list.
import { useEffect, useRef, type InputHTMLAttributes, type SelectHTMLAttributes } from "react";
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

/**
 * A text in the danger colour, announced when it appears and scrolled whole into sight whenever it
 * changes, so that it is not left under the window's edge.
 */
export function ErrorText({ children }: { children: string | null }) {
  const shown = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (children) shown.current?.scrollIntoView({ block: "nearest" });
  }, [children]);
  if (!children) return null;
  return (
    <p ref={shown} role="alert" className="scroll-mb-6 text-[13px] leading-snug text-danger">
      {children}
    </p>
  );
}
