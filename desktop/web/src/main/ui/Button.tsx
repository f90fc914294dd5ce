import type { ButtonHTMLAttributes } from "react";
import { cx } from "../../ui/cx";

// The style sheet's button styles, named in full so that its build finds them.
const variants = {
  primary: "btn-primary",
  ghost: "btn-ghost",
  small: "btn-small",
  smallPrimary: "btn-small-primary",
  link: "btn-link",
};

export type ButtonVariant = keyof typeof variants;

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  /** Takes the whole width of its column. */
  full?: boolean;
}

export function Button({ variant = "primary", full = false, className, ...props }: ButtonProps) {
  return <button type="button" className={cx("btn", variants[variant], full && "w-full", className)} {...props} />;
}
