// The overlay's size, diagnostics and opacity: changed by its keys and its More/Less control,
// written to the window's size and to the panel's `--overlay-alpha`.
import { useEffect, useState } from "react";
import { shellBridge } from "../shell/bridge";
import { initialControls, keyChange, sizeFor, type OverlayControls } from "./controls";

export function useOverlayControls(): [OverlayControls, (change: (c: OverlayControls) => OverlayControls) => void] {
  const [controls, setControls] = useState(initialControls);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const change = keyChange(event);
      if (!change) return;
      event.preventDefault();
      setControls(change);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    document.documentElement.style.setProperty("--overlay-alpha", String(controls.opacity));
  }, [controls.opacity]);

  // Resizes only; a failed resize reaches the page's report of unhandled rejections.
  const { expanded } = controls;
  useEffect(() => {
    void shellBridge.overlay(sizeFor(expanded));
  }, [expanded]);

  return [controls, setControls];
}
