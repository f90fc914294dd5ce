import type { ReactNode } from "react";
import { cx } from "../../ui/cx";
import { MonoLabel } from "./MonoLabel";

export function Panel({ title, className, children }: { title?: string; className?: string; children: ReactNode }) {
  return (
    <section className={cx("panel", className)}>
      {title && <MonoLabel className="mb-3">{title}</MonoLabel>}
      {children}
    </section>
  );
}
