// The page's events: a panel announces what happened to it and the others
// that care subscribe, so that no panel calls into another to tell it.
//   on('module-shown', (rec) => …)     subscribe; returns the unsubscribe
//   emit('module-shown', rec)           every subscriber, in subscription order
// A subscriber that throws is reported in the console and the others still
// run: one panel's fault does not stop the page's other panels.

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
