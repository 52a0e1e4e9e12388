// The page's markup helpers: elements by id, text made safe for markup,
// the icons of the sprite, the clipboard. Every panel builds its markup as
// text with these and wires its events by id.

export const $ = (id) => document.getElementById(id);

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text made safe for markup; every server or model text goes through it.
export function esc(value) {
  if (value === undefined || value === null) return '';
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// An icon of the page's sprite (icons.svg): icon('i-chev', 'chev').
export function icon(name, cls) { return `<svg${cls ? ` class="${cls}"` : ''}><use href="#${name}"/></svg>`; }

// A field that takes the keys typed; the code view, read-only, does not.
export function inField(el) {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable) &&
    !el.closest('.cm-editor');
}

// True when the text reached the clipboard. Plain-HTTP addresses other than
// the loopback have no clipboard interface: the old copy command serves there.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) { /* the copy command below */ }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0';
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return !!ok;
  } catch (e) {
    return false;
  }
}

// One handler for a container's clicks, chosen from a table of
// [selector, handler(element, event)] pairs: the first pair, in table
// order, whose selector matches the target or one of its ancestors wins.
// True when one did.
//   dispatch([['[data-mod]', (el) => open(el.dataset.mod)], ['#more', more]], e)
export function dispatch(table, e) {
  for (const [selector, handler] of table) {
    const el = e.target.closest(selector);
    if (el) {
      handler(el, e);
      return true;
    }
  }
  return false;
}

// A group of controls that is one Tab stop: the one last focused (the first
// at the start) takes Tab; the arrow keys along `orientation` ('horizontal':
// Left and Right, 'vertical': Up and Down), Home and End move between them.
//   roving($('rail'), 'button', 'vertical')
export function roving(box, selector, orientation = 'horizontal') {
  const items = () => [...box.querySelectorAll(selector)].filter((el) => !el.disabled && el.getClientRects().length);
  const settle = (current) => {
    const list = items();
    const stop = list.includes(current) ? current : list[0];
    for (const el of box.querySelectorAll(selector)) el.tabIndex = el === stop ? 0 : -1;
  };
  const [back, forth] = orientation === 'vertical' ? ['ArrowUp', 'ArrowDown'] : ['ArrowLeft', 'ArrowRight'];
  box.addEventListener('keydown', (e) => {
    const list = items();
    const i = list.indexOf(e.target);
    if (i < 0 || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const to = { [forth]: i + 1, [back]: i - 1, Home: 0, End: list.length - 1 }[e.key];
    if (to === undefined || !list[to]) return;
    e.preventDefault();
    list[to].focus();
  });
  box.addEventListener('focusin', (e) => { if (e.target.matches(selector)) settle(e.target); });
  settle(null);
}
