// A small round dot that pulses from the page's clock while `pulsing` is set.
import { useRef } from "react";
import { useMotion } from "../../ui/motion/useMotion";
import { pulseOpacity, pulseStepMs } from "./motion";

export function PulseDot({ pulsing, className, testId }: { pulsing: boolean; className: string; testId?: string }) {
  const dot = useRef<HTMLSpanElement>(null);
  useMotion(pulsing ? pulseStepMs : null, (elapsed) => {
    if (dot.current) dot.current.style.opacity = String(pulseOpacity(elapsed));
  });
  return <span ref={dot} data-testid={testId} className={className} />;
}
