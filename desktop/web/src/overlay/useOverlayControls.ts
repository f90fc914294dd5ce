// The overlay's size, diagnostics and opacity: changed by its keys and its More/Less control,
// written to the window's size and to the panel's `--overlay-alpha`.
import { useEffect, useState } from "react";
import { callEvents } from "../shell/activeCall";
import { shellBridge, windowEvents } from "../shell/bridge";
import { expandedSize, initialControls, keyChange, sizeFor, type OverlayControls } from "./controls";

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

  // The main window shows the overlay at its collapsed size when a call starts; an expanded one
  // takes its own size back.
  useEffect(() => {
    if (!expanded) return;
    let stop: (() => void) | null = null;
    let gone = false;
    windowEvents.on(callEvents.start, () => void shellBridge.overlay(expandedSize)).then(
      (stopListening) => (gone ? stopListening() : (stop = stopListening)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [expanded]);

  return [controls, setControls];
}
