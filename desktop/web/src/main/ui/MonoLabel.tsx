import type { ReactNode } from "react";
import { cx } from "../../ui/cx";

/** A small label in the monospaced face, for panel titles, field labels and step marks. */
export function MonoLabel({
  as: Tag = "p",
  htmlFor,
  className,
  children,
}: {
  as?: "p" | "label" | "span";
  htmlFor?: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <Tag htmlFor={htmlFor} className={cx("mono-label", className)}>
      {children}
    </Tag>
  );
}
