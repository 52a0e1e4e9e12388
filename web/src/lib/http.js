// The page's requests to the studio, with one mapping of every failure to
// the message the user reads:
//   the request never reached the studio (fetch rejects: the studio is
//   stopped or out of reach)                 -> UNREACHABLE
//   a reply that is not JSON                 -> "Сервер вернул некорректный ответ (502)"
//   an error status with {"error": "..."}    -> that text
//   an error status with any other JSON      -> "Ошибка запроса"
// A request the page itself aborted rejects with the AbortError as it is.
//
// The studio's reachability is announced on the page's events (lib/events.js):
//   'studio-down'   {message}   a request found the studio unreachable
//   'studio-up'     {}          a reply came again after that
//   'request-failed' {url, message}  apiOrSay's request failed (the frame shows it)

import { emit } from './events.js';

export const UNREACHABLE = 'Студия не отвечает. Проверьте, что она запущена, и повторите.';

let down = false;

// The error of a request that did not reach the studio; the reachability
// announced when it changes.
function unreachable() {
  const e = new Error(UNREACHABLE);
  e.unreachable = true;
  if (!down) {
    down = true;
    emit('studio-down', { message: UNREACHABLE });
  }
  return e;
}

function reached() {
  if (down) {
    down = false;
    emit('studio-up', {});
  }
}

// fetch, with a rejection that is not the page's own abort mapped to UNREACHABLE.
async function send(url, init) {
  let reply;
  try {
    reply = await fetch(url, init);
  } catch (e) {
    if (e && e.name === 'AbortError') throw e;
    throw unreachable();
  }
  reached();
  return reply;
}

// The body of a reply as text, decoded piece by piece as it arrives (a
// module's text of megabytes is then ready soon after its last byte, where
// text() starts decoding only then); a connection cut before its end is
// the studio gone.
async function bodyText(reply, signal) {
  try {
    if (!reply.body) return await reply.text();
    const reader = reply.body.getReader();
    const decoder = new TextDecoder('utf-8');
    const parts = [];
    for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) {
      parts.push(decoder.decode(chunk.value, { stream: true }));
    }
    parts.push(decoder.decode());
    return parts.join('');
  } catch (e) {
    if ((signal && signal.aborted) || (e && e.name === 'AbortError')) throw e;
    throw unreachable();
  }
}

// The parsed JSON of a good reply; for any other, the Error the table above
// says, thrown. An error status always throws.
function parseReply(reply, text) {
  let data;
  try { data = JSON.parse(text); } catch (e) {
    throw new Error('Сервер вернул некорректный ответ (' + reply.status + ')');
  }
  if (!reply.ok) throw new Error((data && data.error) || 'Ошибка запроса');
  return data;
}

function jsonInit(options) {
  const init = { method: options.method || 'GET', headers: {} };
  if (options.body !== undefined) {
    init.method = options.method || 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = typeof options.body === 'string' ? options.body : JSON.stringify(options.body);
  }
  if (options.signal) init.signal = options.signal;
  return init;
}

// The parsed JSON reply, or an Error whose message is shown to the user.
// options: {method, body (sent as JSON, POST unless method says), signal}.
export async function api(url, options = {}) {
  const reply = await send(url, jsonInit(options));
  return parseReply(reply, await bodyText(reply, options.signal));
}

// The parsed JSON reply of a GET, or null with the failure announced as
// 'request-failed' (the frame shows it in the status bar).
export async function apiOrSay(url) {
  try {
    return await api(url);
  } catch (e) {
    emit('request-failed', { url, message: e.message });
    return null;
  }
}

// POSTs a JSON body and hands every event line of the reply (NDJSON) to
// onEvent, which may throw to end the reading. Resolves when the stream
// ends; a failure rejects with its message as api's.
export async function stream(url, body, signal, onEvent) {
  const reply = await send(url, jsonInit({ body, signal }));
  if (!reply.ok) parseReply(reply, await bodyText(reply, signal));   // throws the reply's failure
  const reader = reply.body.getReader();
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  for (;;) {
    let chunk;
    try {
      chunk = await reader.read();
    } catch (e) {
      if (signal.aborted || (e && e.name === 'AbortError')) throw e;
      throw unreachable();
    }
    if (chunk.done) break;
    buffer += decoder.decode(chunk.value, { stream: true });
    let i;
    while ((i = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, i).trim();
      buffer = buffer.slice(i + 1);
      if (line) onEvent(JSON.parse(line));
    }
  }
}

// Query string of percent-encoded UTF-8 values.
export function query(params) {
  return Object.entries(params).map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(v ?? '')).join('&');
}
