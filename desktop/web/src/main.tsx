import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainWindow } from "./main/MainWindow";
import { OverlayWindow } from "./overlay/OverlayWindow";
import { startPage } from "./shell/startup";

startPage((view) => {
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(<StrictMode>{view === "overlay" ? <OverlayWindow /> : <MainWindow />}</StrictMode>);
});
