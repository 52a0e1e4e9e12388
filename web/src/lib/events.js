// The page's events: a panel announces what happened to it and the others
// that care subscribe, so that no panel calls into another to tell it.
//   on('module-shown', (rec) => …)     subscribe; returns the unsubscribe
//   emit('module-shown', rec)           every subscriber, in subscription order
// A subscriber that throws is reported in the console and the others still
// run: one panel's fault does not stop the page's other panels.
//
// The page's events, who publishes each, what it carries and who follows:
//   module-shown     viewer   the /api/module record shown, null for none
//                             side: mentions bar, card, tree selection; AI: pin button, extension target
//   cursor-moved     viewer   {procedure}: the procedure around the current line, '' for none
//                             AI: the extension's method
//   navigated        viewer   nothing: a module opened or a line jumped to (frame: a history entry)
//   place-moved      side, navigation   nothing: the open place moved on its own (frame: the entry follows)
//   tab-changed      frame    {tab}: the side view just made current (side: draws it)
//   features-changed frame    the /api/features reply (side: the tree's switch, the card; AI: its modes)
//   request-failed   http     {url, message}: apiOrSay's request failed (frame: status bar; side: loading notes)
//   studio-down      http     {message}: a request did not reach the studio (frame: status bar; AI: indicator)
//   studio-up        http     {}: a reply came again after studio-down (AI: asks for the models anew)
//   method-history   outline, navigate (a call's tooltip)  {module_id, line}: "История" of a method asked for
//                             (changes: its versions)

const subscribers = new Map();   // event name -> [fn]

export function on(name, fn) {
  if (!subscribers.has(name)) subscribers.set(name, []);
  subscribers.get(name).push(fn);
  return () => {
    const list = subscribers.get(name);
    const i = list ? list.indexOf(fn) : -1;
    if (i >= 0) list.splice(i, 1);
  };
}

export function emit(name, detail) {
  for (const fn of [...(subscribers.get(name) || [])]) {
    try {
      fn(detail);
    } catch (e) {
      console.error(name, e);
    }
  }
}
