// Text rules of the page's Russian: plural forms, numbers, the case of a
// first letter, the segments of a module's path.

// The Russian plural form for n: plural(n, 'модуль', 'модуля', 'модулей')
// or plural(n, [three forms]).  1 модуль, 3 модуля, 11 модулей, 21 модуль.
export function plural(n, one, few, many) {
  if (Array.isArray(one)) [one, few, many] = one;
  const v = Math.abs(Math.trunc(Number(n) || 0));
  const a = v % 10, b = v % 100;
  if (a === 1 && b !== 11) return one;
  if (a >= 2 && a <= 4 && (b < 12 || b > 14)) return few;
  return many;
}

export function num(n) { return Number(n || 0).toLocaleString('ru-RU'); }

// The text with its first character in lower (lc) or upper (cap) case.
function caseFirst(text, upper) {
  const chars = Array.from(String(text ?? ''));
  if (!chars.length) return '';
  return (upper ? chars[0].toUpperCase() : chars[0].toLowerCase()) + chars.slice(1).join('');
}
export function lc(text) { return caseFirst(text, false); }
export function cap(text) { return caseFirst(text, true); }

// Catalogs/Контрагенты/Ext/ObjectModule.bsl -> ['Catalogs', 'Контрагенты', 'Ext', 'ObjectModule.bsl']
export function segs(path) { return String(path ?? '').split(/[\\/]/); }
