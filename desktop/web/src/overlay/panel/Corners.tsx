// Four L-shaped brackets near the panel's corners, in the colour of the panel's marks.
const corners = [
  "left-1.5 top-1.5 border-l border-t",
  "right-1.5 top-1.5 border-r border-t",
  "bottom-1.5 left-1.5 border-b border-l",
  "bottom-1.5 right-1.5 border-b border-r",
];

export function Corners() {
  return (
    <>
      {corners.map((place) => (
        <span
          key={place}
          aria-hidden="true"
          className={`pointer-events-none absolute size-2.5 border-(--mark) ${place}`}
        />
      ))}
    </>
  );
}
