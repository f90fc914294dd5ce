import type { ButtonHTMLAttributes } from "react";
import { cx } from "../../ui/cx";

export type ButtonVariant = "primary" | "ghost" | "small" | "smallPrimary" | "link";

const variants: Record<ButtonVariant, string> = {
  primary: "h-11 px-4 text-[15px] bg-accent text-accent-ink font-semibold hover:bg-accent-2 shadow-[0_0_24px_-6px_var(--color-accent)]",
  ghost: "h-11 px-4 text-[15px] border border-line-2 text-ink-2 hover:bg-panel-2 hover:text-ink",
  small: "h-8 px-3 text-[13px] border border-line-2 text-ink-2 hover:bg-panel-2 hover:text-ink",
  smallPrimary: "h-8 px-3 text-[13px] bg-accent text-accent-ink font-semibold hover:bg-accent-2",
  link: "text-[13px] text-accent hover:text-accent-2 hover:underline underline-offset-4",
};

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  /** Takes the whole width of its column. */
  full?: boolean;
}

export function Button({ variant = "primary", full = false, className, ...props }: ButtonProps) {
  return (
    <button
      type="button"
      className={cx(
        "inline-flex shrink-0 items-center justify-center gap-2 rounded-lg transition-colors duration-150",
        "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent",
        "disabled:cursor-not-allowed disabled:opacity-50 disabled:shadow-none",
        variants[variant],
        full && "w-full",
        className,
      )}
      {...props}
    />
  );
}
