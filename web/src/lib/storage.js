// The browser's storages, guarded: a storage that is switched off (a
// private window, a policy) reads as empty and drops what is written.
//   store      localStorage: choices that outlive the tab (theme, widths, panels)
//   session    sessionStorage: what a reload of the same tab brings back (the chat)

function guarded(name) {
  const area = () => window[name];
  return Object.freeze({
    get(key) { try { return area().getItem(key); } catch (e) { return null; } },
    set(key, value) { try { area().setItem(key, value); } catch (e) { /* storage is off or full */ } },
    remove(key) { try { area().removeItem(key); } catch (e) { /* storage is off */ } },
  });
}

export const store = guarded('localStorage');
export const session = guarded('sessionStorage');
