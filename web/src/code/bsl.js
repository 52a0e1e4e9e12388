// BSL for the code view: the colouring as a stream language (Russian and
// English keywords, comments, strings, numbers, dates, preprocessor lines,
// & annotations, and the query language inside query strings), and the
// module's structure read from its lines: methods and #Область regions,
// for folding and the outline.

import { StreamLanguage, HighlightStyle } from '@codemirror/language';
import { Tag, tags } from '@lezer/highlight';
import { TABLES } from '../tables.js';

const KEYWORDS = new Set(TABLES.KEYWORDS.map((k) => k.toLocaleLowerCase()));

// The query language's own words, both languages; matched in any case.
const QUERY_WORDS = new Set(`
  выбрать разрешенные различные первые как из где и или не в иерархии между подобно спецсимвол есть null
  соединение левое правое полное внутреннее внешнее по сгруппировать группирующим наборам имеющие упорядочить
  возр убыв итоги общие объединить все поместить уничтожить для изменения индексировать выбор когда тогда иначе
  конец истина ложь неопределено выразить естьnull количество сумма максимум минимум среднее
  автоупорядочивание пустаятаблица
  select allowed distinct top as from where and or not in hierarchy between like escape is join left right full
  inner outer on by group grouping sets having order asc desc totals overall union all into drop for update index
  case when then else end true false undefined cast isnull count sum max min avg autoorder
  emptytable`.trim().split(/\s+/));

// A string is a query text when its first word opens a query or a batch
// (any case), or, written in capitals as queries are, continues one: a
// fragment glued to a query with "+".
const QUERY_OPENERS = new Set(['выбрать', 'select', 'уничтожить', 'drop', 'объединить', 'union']);
const QUERY_FRAGMENTS = new Set(['ИЗ', 'FROM', 'ГДЕ', 'WHERE', 'СОЕДИНЕНИЕ', 'JOIN', 'ЛЕВОЕ', 'ПРАВОЕ', 'ПОЛНОЕ',
  'ВНУТРЕННЕЕ', 'LEFT', 'RIGHT', 'FULL', 'INNER', 'СГРУППИРОВАТЬ', 'GROUP', 'УПОРЯДОЧИТЬ', 'ORDER', 'ИМЕЮЩИЕ',
  'HAVING', 'ИТОГИ', 'TOTALS', 'ПОМЕСТИТЬ', 'INTO']);

function opensQuery(word) {
  return QUERY_OPENERS.has(word.toLocaleLowerCase()) || QUERY_FRAGMENTS.has(word);
}

const WORD = /^[\p{L}_][\p{L}\p{N}_]*/u;

// The tags of the tokens that have no standard one.
const queryWord = Tag.define();
const queryParam = Tag.define();

// The inside of a string literal from the stream's position: up to its
// closing quote (st.str false after it) or the end of the line (the string
// goes on at the next line's "|"). In a query text one word, parameter or
// run of other characters per call.
function stringBody(stream, st) {
  if (st.query === null) {
    // Undecided until the first word: blanks and a line's "|" go first.
    if (stream.match(/^[\s|]+/)) return 'string';
    if (stream.eol()) return 'string';
    const word = stream.match(WORD, false);
    st.query = !!word && opensQuery(word[0]);
  }
  if (!st.query) {
    stream.match(/^(?:[^"]|"")*/);
    if (stream.eat('"')) st.str = false;
    return 'string';
  }
  if (stream.eat('"')) {
    if (stream.eat('"')) return 'string';
    st.str = false;
    return 'string';
  }
  // A word after a dot is a field's name, whatever it is.
  const afterDot = stream.string[stream.pos - 1] === '.';
  const word = stream.match(WORD);
  if (word) return !afterDot && QUERY_WORDS.has(word[0].toLocaleLowerCase()) ? 'queryWord' : 'string';
  if (stream.match(/^&[\p{L}\p{N}_]*/u)) return 'queryParam';
  if (stream.match(/^\d+(?:\.\d+)?/)) return 'number';
  stream.match(/^(?:[^"\p{L}_&\d]|"")+/u) || stream.next();
  return 'string';
}

const bslParser = {
  name: 'bsl',
  startState: () => ({ str: false, query: null }),
  copyState: (st) => ({ str: st.str, query: st.query }),
  token(stream, st) {
    if (st.str && stream.sol()) {
      // A string left open goes on at a line that starts with "|"; comment
      // lines may stand between; any other line ends it.
      if (stream.eatSpace()) return null;
      if (stream.eat('|')) return 'string';
      if (stream.match('//')) {
        stream.skipToEnd();
        return 'comment';
      }
      st.str = false;
    }
    if (st.str) return stringBody(stream, st);
    if (stream.eatSpace()) return null;
    if (stream.match('//')) {
      stream.skipToEnd();
      return 'comment';
    }
    const ch = stream.peek();
    if ((ch === '#' || ch === '&') && !stream.string.slice(0, stream.pos).trim()) {
      stream.skipToEnd();
      return 'meta';
    }
    if (ch === '"') {
      stream.next();
      st.str = true;
      st.query = null;
      return 'string';
    }
    if (ch === "'") {
      stream.match(/^'[^']*'?/);
      return 'number';
    }
    if (stream.match(/^\d+(?:\.\d+)?/)) return 'number';
    const word = stream.match(WORD);
    if (word) return KEYWORDS.has(word[0].toLocaleLowerCase()) ? 'keyword' : null;
    stream.next();
    return null;
  },
  tokenTable: { queryWord, queryParam },
  languageData: { commentTokens: { line: '//' } },
};

export const bslLanguage = StreamLanguage.define(bslParser);

// The colour classes of the page's style sheet, the viewer's of old and the
// new ones: numbers and dates, the query's words and parameters.
export const bslStyle = HighlightStyle.define([
  { tag: tags.keyword, class: 'kw' },
  { tag: tags.comment, class: 'comment' },
  { tag: tags.string, class: 'string' },
  { tag: tags.meta, class: 'dir' },
  { tag: tags.number, class: 'num' },
  { tag: queryWord, class: 'qkw' },
  { tag: queryParam, class: 'qparam' },
]);

// ---- Structure ----------------------------------------------------------

const NAME = '([\\p{L}_][\\p{L}\\p{N}_]*)';
const END = '(?![\\p{L}\\p{N}_])';
const METHOD_START = new RegExp('^\\s*(?:(?:Асинх|Async)\\s+)?(Процедура|Функция|Procedure|Function)' + END + '\\s*' + NAME, 'iu');
const METHOD_END = new RegExp('^\\s*(?:КонецПроцедуры|КонецФункции|EndProcedure|EndFunction)' + END, 'iu');
const REGION_START = new RegExp('^\\s*#\\s*(?:Область|Region)' + END + '\\s*([^\\s/]*)', 'iu');
const REGION_END = new RegExp('^\\s*#\\s*(?:КонецОбласти|EndRegion)' + END, 'iu');
const EXPORT = new RegExp('\\)\\s*(?:Экспорт|Export)' + END, 'iu');

// The methods and regions of a module's text, each with its first and last
// line (a method or region left open ends at the last line), regions nested
// as written and holding their methods in text order.
//   {regions: [{name, line, end, regions: [...], methods: [...]}],
//    methods: [{name, kind, line, end, exported}], top: [methods outside every region]}
export function structureOf(lines) {
  const regions = [];
  const methods = [];
  const top = [];
  const open = [];      // the regions open at the line, innermost last
  let method = null;    // the method open at the line
  let depth = -1;       // its parameter list's open brackets, -1 once closed
  const n = lines.length;
  for (let i = 0; i < n; i++) {
    const text = lines[i];
    // Cheap tests first: most lines are neither.
    const first = text.search(/\S/);
    if (first < 0) continue;
    const c = text[first];
    if (c === '#') {
      let m;
      if ((m = REGION_START.exec(text))) {
        const r = { name: m[1] || '', line: i + 1, end: n, regions: [], methods: [] };
        (open.length ? open[open.length - 1].regions : regions).push(r);
        open.push(r);
      } else if (REGION_END.test(text) && open.length) {
        open.pop().end = i + 1;
      }
      continue;
    }
    if (method) {
      if (METHOD_END.test(text)) {
        method.end = i + 1;
        method = null;
      } else if (depth >= 0) {
        depth = follow(method, depth, text);
      }
      continue;
    }
    const m = METHOD_START.exec(text);
    if (m) {
      method = { name: m[2], kind: m[1], line: i + 1, end: n, exported: false };
      depth = follow(method, 0, text.slice(m[0].length));
      methods.push(method);
      (open.length ? open[open.length - 1].methods : top).push(method);
    }
  }
  return { regions, methods, top };
}

// A method's parameter list followed across its lines: the brackets still
// open after `text` (`depth` of them open before it), or -1 once the list
// has closed and whether Экспорт follows is read into the method.
function follow(method, depth, text) {
  const code = text.replace(/"(?:[^"]|"")*"?/g, '""').replace(/\/\/.*$/, '');
  for (let i = 0; i < code.length; i++) {
    if (code[i] === '(') depth++;
    else if (code[i] === ')' && --depth === 0) {
      method.exported = EXPORT.test(code.slice(i));
      return -1;
    }
  }
  return depth;
}

// Line -> last line of every method and region that spans more than one line.
export function foldsOf(structure) {
  const folds = new Map();
  const add = (from, to) => { if (to > from && !(folds.get(from) >= to)) folds.set(from, to); };
  const walk = (list) => {
    for (const r of list) {
      add(r.line, r.end);
      walk(r.regions);
    }
  };
  walk(structure.regions);
  for (const m of structure.methods) add(m.line, m.end);
  return folds;
}
