// The panels that load after the one calling them. Modules run in the order
// main.js imports them, each after the modules it imports: a panel that
// imported a later one directly (the frame opens modules in the viewer, the
// side panel asks the viewer what is open) would run that one first, before
// the frame it is built on. So a panel imports the later ones from here
// instead, as live bindings that each of them fills in as it loads
// (provide({ Side }) at the end of side.js); every call through them comes
// after start-up, when all are in place.
//
//   Shell  -> Side, Viewer, AI
//   Side   -> Viewer, Navigate
//   Viewer -> AI

export let Side = null;
export let Viewer = null;
export let Navigate = null;
export let AI = null;

// Publishes the namespaces given, by name: provide({ Viewer }).
export function provide(panels) {
  if (panels.Side) Side = panels.Side;
  if (panels.Viewer) Viewer = panels.Viewer;
  if (panels.Navigate) Navigate = panels.Navigate;
  if (panels.AI) AI = panels.AI;
}
