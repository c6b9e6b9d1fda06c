// cadread: reads one DWG, DWT or DXF drawing and writes it to stdout as NDJSON
// records (schema in SCHEMA.md). Usage: node cadread.mjs FILE [--max-entities N] [--no-output]
// [--no-fast] [--references-of DRAWING]
// Exit 0 read, 2 read with warnings, 3 unreadable, 4 internal error.
// SPDX-License-Identifier: GPL-3.0-or-later
import { accessSync, constants as fsConstants, readFileSync, statSync, writeSync } from 'node:fs';
import { basename, dirname, isAbsolute, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The readers print diagnostics with console.log; stdout carries only records.
// The DWG reader reports its error bits only as a warning: keep them.
let readerErrorBits = 0;
console.log = console.error;
console.info = console.error;
const warn = console.error;
console.warn = (...a) => {
  if (typeof a[0] === 'string' && a[0].startsWith('Open dwg file with error code') && typeof a[1] === 'number')
    readerErrorBits = a[1];
  warn(...a);
};
// LibreDWG: bits from 128 up are critical, the drawing was not read.
const DWG_ERR_CRITICAL = 128;
// What the reader's critical error bits mean, in the user's words.
const DWG_ERR_WORDS = [[128, '找不到对象类的定义'], [256, '缺少图纸的数据段'], [512, '缺少数据页'],
                       [1024, '读图程序内部出错'], [2048, '文件内容不是有效的 DWG 图纸'], [4096, '文件读取出错'],
                       [8192, '内存不足']];
function criticalWords(bits) {
  const words = DWG_ERR_WORDS.filter(([bit]) => bits & bit).map(([, w]) => w);
  return words.length ? words.join('、') : '读图程序没有读出图纸';
}

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
let file = null, maxEntities = 2000000, noOutput = false;
// The longest text kept (characters; longer ones are cut) and the longest record (bytes; longer ones are left out).
let maxText = 65536, maxRecord = 8 << 20;
// --no-fast: every DXF entity through the DXF reader (to compare with the fast path)
let fastRead = true;
// --references-of DRAWING: external references are looked for beside that drawing (FILE is a part of it)
let referencesOf = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--max-entities') maxEntities = Number(args[++i]);
  else if (args[i] === '--max-text') maxText = Number(args[++i]);
  else if (args[i] === '--max-record') maxRecord = Number(args[++i]);
  else if (args[i] === '--no-output') noOutput = true;
  else if (args[i] === '--no-fast') fastRead = false;
  else if (args[i] === '--references-of') referencesOf = args[++i];
  else file = args[i];
}

let pending = [];
let pendingLen = 0;
function flush() {
  if (!pendingLen) return;
  const buf = Buffer.from(pending.join(''), 'utf8');
  pending = []; pendingLen = 0;
  let off = 0;
  while (off < buf.length) {
    try { off += writeSync(1, buf, off, buf.length - off); }
    catch (e) { if (e.code !== 'EAGAIN') throw e; }
  }
}
// Texts cut to maxText characters and records left out for being too long, reported in the end record.
const bounds = { textsCut: 0, recordsDropped: 0 };
function replacer(_k, v) {
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'string') {
    if (v.length > maxText) { bounds.textsCut++; v = v.slice(0, maxText); }
    return v.toWellFormed();
  }
  if (typeof v === 'number' && !Number.isFinite(v)) return 0;
  return v;
}
// Flag bits: 1 objects of the Tangent add-on (its classes), 8 missing or unreadable external references.
let flags = 0;
// The external references not found or not readable, as the drawing names them.
let missingReferences = [];
const counts = { entities: 0, blocks: 0, layers: 0, layouts: 0, blockEntities: 0 };
// Records of the fast DXF path hold only finite numbers and short well-formed
// strings: written without the (slow) replacer.
const PLAIN = Symbol('plain');
function emit(rec) {
  if (noOutput) return;
  const s = JSON.stringify(rec, rec[PLAIN] ? undefined : replacer) + '\n';
  if (s.length * 3 > maxRecord && rec.k === 'entity' && Buffer.byteLength(s) > maxRecord) { bounds.recordsDropped++; return; }
  pending.push(s); pendingLen += s.length;
  if (pendingLen > 1 << 16) flush();
}
function finish(status, code, message, errors, detail) {
  if (noOutput) noOutput = false;
  emit({ k: 'end', status, errors: errors ?? 0, message: message ?? '', ...(detail ? { detail } : {}), flags,
         ...(missingReferences.length ? { missingReferences: missingReferences.slice(0, 100) } : {}), counts, ...bounds });
  flush();
  process.exit(code);
}
// A drawing that cannot be read: message says why in the user's words, detail
// (optional) what the reader itself reported, for the log.
class Unreadable extends Error {
  constructor(message, detail) { super(message); this.detail = detail; }
}
const FILE_ERRORS = { ENOENT: '文件不存在', EACCES: '没有读取此文件的权限', EPERM: '没有读取此文件的权限',
  EISDIR: '这是一个文件夹，不是文件', EIO: '读取文件时出错（输入输出错误）' };

// AutoCAD colour index to 0xRRGGBB.
function aciToRgb(i) {
  const base = [0x000000, 0xff0000, 0xffff00, 0x00ff00, 0x00ffff, 0x0000ff, 0xff00ff, 0xffffff, 0x808080, 0xc0c0c0];
  if (i >= 0 && i <= 9) return base[i];
  if (i >= 250 && i <= 255) { const g = Math.round(51 + (i - 250) * 40.8); return (g << 16) | (g << 8) | g; }
  if (i < 10 || i > 255) return 0xffffff;
  const hue = Math.floor((i - 10) / 10) * 15, k = (i - 10) % 10;
  const v = [1, 1, 0.8, 0.8, 0.6, 0.6, 0.5, 0.5, 0.3, 0.3][k];
  const s = k % 2 === 0 ? 1 : 0.5;
  const h = hue / 60, c = v * s, x = c * (1 - Math.abs((h % 2) - 1)), m = v - c;
  const [r, g, b] = h < 1 ? [c, x, 0] : h < 2 ? [x, c, 0] : h < 3 ? [0, c, x] : h < 4 ? [0, x, c] : h < 5 ? [x, 0, c] : [c, 0, x];
  return (Math.round((r + m) * 255) << 16) | (Math.round((g + m) * 255) << 8) | Math.round((b + m) * 255);
}
// colorIndex of an entity with only a true colour (DXF 420 without 62).
const TRUE_COLOR = 257;
function entityRgb(e) {
  if (typeof e.color === 'number' && e.color >= 0 && e.colorIndex !== 256 && e.colorIndex !== 0) return e.color & 0xffffff;
  return aciToRgb(e.colorIndex ?? 7);
}

// An external reference (or a raster image's file) is found as given, beside the
// drawing, or by its file name beside the drawing; paths may be Windows ones.
function referencePath(ref, drawing) {
  const p = String(ref ?? '').replace(/\\/g, '/');
  if (!p) return '';
  const base = dirname(drawing);
  const tries = [isAbsolute(p) ? p : null, join(base, p), join(base, basename(p))];
  for (const t of tries) {
    if (!t) continue;
    try { if (statSync(t).isFile()) { accessSync(t, fsConstants.R_OK); return t; } } catch { }
  }
  return '';
}
function referenceReadable(ref, drawing) { return referencePath(ref, drawing) !== ''; }

// The kind from the first bytes, whatever the file is named: a DWG starts with
// its version ("AC1015"), a binary DXF with its sentinel, a DXF with a group code
// line. Anything else is refused, naming what was expected and what was found.
function kindOf(bytes, name) {
  const head = bytes.subarray(0, 22).toString('latin1');
  if (/^AC1\d\d\d/.test(head) || /^AC[12]\.\d\d/.test(head) || /^MC0\.0/.test(head)) return 'dwg';
  if (head.startsWith('AutoCAD Binary DXF')) return 'dxfb';
  let at = 0;
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) at = 3;  // a UTF-8 byte order mark
  const first = bytes.subarray(at, at + 256).toString('latin1').replace(/^[ \t\r\n]+/, '').split(/\r?\n/);
  if (/^-?\d{1,4}\s*$/.test(first[0] ?? '') && first.length > 1) return 'dxf';
  const shown = Array.from(bytes.subarray(0, 8), b => b.toString(16).padStart(2, '0')).join(' ');
  const expected = /\.(dwg|dwt)$/i.test(name) ? 'DWG 文件应以 “AC10” 开头'
                                              : 'DXF 文件应以组码行（如 “0”）或 “AutoCAD Binary DXF” 开头';
  throw new Unreadable(`不是 DWG 或 DXF 图纸（${expected}，此文件开头为 ${shown.toUpperCase()}）`);
}
// What a reader's error says, without control or binary characters and not too long.
function readerMessage(e) {
  return String(e?.message ?? e).replace(/[^\x20-\x7e\u00a0-\uffff]/g, '?').slice(0, 300);
}

// ---- multi-line texts as plain strings: paragraphs joined by CR LF, formatting
// codes and braces dropped, stacks as "1/2", \~ (a space) and the escaped \ { } decoded.
const MTEXT_PARAM = new Set('ACcFfHQTWpb'.split(''));  // codes that run to a ';'
const MTEXT_TOGGLE = new Set('LlOoKkNn'.split(''));     // codes without a value ('N': a column break)
function mtextPlain(t) {
  if (typeof t !== 'string' || !/[\\{}^\n]/.test(t)) return t;
  let out = '';
  for (let i = 0; i < t.length; i++) {
    const c = t[i];
    if (c === '{' || c === '}') continue;
    if (c === '\n') { out += '\r\n'; if (t[i - 1] === '\r') out = out.slice(0, -3) + '\r\n'; continue; }
    if (c === '^' && i + 1 < t.length) {  // caret notation: ^J a line feed, ^I a tab, "^ " a caret
      const n = t[++i];
      out += n === 'J' ? '\r\n' : n === 'I' ? '\t' : n === ' ' ? '^' : '';
      continue;
    }
    if (c !== '\\' || i + 1 >= t.length) { out += c; continue; }
    const k = t[++i];
    if (k === 'P' || k === 'X') out += '\r\n';
    else if (k === '~') out += ' ';  // a non-breaking space: the SHX fonts have no such character
    // character codes (\U+XXXX, \M+NXXXX) are left for the program, which decodes them in every
    // text; an escaped backslash before "U+" or "M+" goes as the code of a backslash
    else if (k === '\\' && /^[UM]\+/.test(t.slice(i + 1, i + 3))) out += '\\U+005C';
    else if (k === '\\' || k === '{' || k === '}') out += k;
    else if ((k === 'U' || k === 'M') && t[i + 1] === '+') out += '\\' + k;
    else if (k === 'S') {  // a stack up to ';': upper, separator / ^ #, lower
      const end = t.indexOf(';', i);
      const body = t.slice(i + 1, end < 0 ? t.length : end).replace(/\\(.)/g, '$1');
      out += body.replace(/[\^#]/, '/').replace(/^\s+|\s+$/g, '');
      i = end < 0 ? t.length : end;
    } else if (MTEXT_PARAM.has(k)) {
      const end = t.indexOf(';', i);
      i = end < 0 ? t.length : end;
    } else if (!MTEXT_TOGGLE.has(k)) out += '\\' + k;  // not a code: kept as written
  }
  return out;
}

// The DWG reader gives angles in radians, the DXF reader in degrees: records carry degrees.
const RAD = 180 / Math.PI;
function toDegrees(e) {
  for (const f of ['startAngle', 'endAngle', 'rotation', 'textRotation', 'rotationAngle'])
    if (typeof e[f] === 'number' && e.type !== 'ELLIPSE') e[f] *= RAD;
  if (typeof e.obliqueAngle === 'number' && /^(TEXT|ATTRIB|ATTDEF)$/.test(e.type ?? '')) e.obliqueAngle *= RAD;
  if (e.text && typeof e.text === 'object' && typeof e.text.rotation === 'number') e.text = { ...e.text, rotation: e.text.rotation * RAD };
  if (e.text && typeof e.text === 'object' && typeof e.text.obliqueAngle === 'number')
    e.text = { ...e.text, obliqueAngle: e.text.obliqueAngle * RAD };
  for (const a of e.attribs ?? []) toDegrees(a);
  if (e.blockContent && typeof e.blockContent.rotation === 'number')
    e.blockContent = { ...e.blockContent, rotation: e.blockContent.rotation * RAD };
  for (const p of e.boundaryPaths ?? [])
    for (const ed of p.edges ?? [])
      if (ed.type === 2 || ed.type === 3) { ed.startAngle *= RAD; ed.endAngle *= RAD; }
  if (Array.isArray(e.definitionLines))
    e.definitionLines = e.definitionLines.map(l => typeof l?.angle === 'number' ? { ...l, angle: l.angle * RAD } : l);
}
// MLINE styles by handle and by name (upper case); a DXF's, which its reader keeps as objects.
const mlineStyles = new Map();
// A DWG MLINE's style by the MLINE's handle (the DWG reader names none).
const dwgMlineStyleOf = new Map();
// MLINE: the element lines as the file places them (its scale and justification are
// in the element positions), each in its style element's colour and line type (by
// block: the MLINE's own), its breaks left out; where it is open, the caps its style
// asks for (a line across, the outer arc, the arcs between inner pairs) unless the
// MLINE suppresses them; the miters where the style shows them; and the area between
// its outer lines filled in the style's fill colour when the style fills. Without a
// style (a DWG's: its reader names none) the element lines only, in the MLINE's look.
function mlineParts(e) {
  const vs = e.vertices ?? e.segments ?? [];
  const style = mlineStyles.get(String(e.styleObjectHandle ?? dwgMlineStyleOf.get(e.handle) ?? '')) ??
                mlineStyles.get(String(e.name ?? e.styleName ?? '').toUpperCase());
  const flags = style?.flags ?? 0;
  const closed = !!((e.flags ?? 0) & 2);
  const params = vs.map(v => (v.lines ?? v.elements ?? []).map(el => el.segmentParams ?? el.parameters ?? [0]));
  const count = params.length ? Math.min(...params.map(p => p.length)) : 0;
  const at = vs.map((v, i) => {
    const p = v.vertex ?? v.position ?? { x: 0, y: 0 }, m = v.miterDirection ?? { x: 0, y: 0 };
    return params[i].slice(0, count).map(q => { const d = Number(q[0] ?? 0) || 0; return { x: p.x + m.x * d, y: p.y + m.y * d }; });
  });
  const own = { colorIndex: e.colorIndex ?? 256, rgb: entityRgb(e), lineType: e.lineType ?? '' };
  const look = j => {
    const el = style?.elements?.[j];
    if (!el) return own;
    const ci = el.colorIndex ?? 256;
    const lt = String(el.lineType ?? 'BYLAYER');
    return { ...(ci === 0 ? { colorIndex: own.colorIndex, rgb: own.rgb }
                          : { colorIndex: ci, rgb: entityRgb({ colorIndex: ci, color: el.color }) }),
             lineType: /^byblock$/i.test(lt) ? own.lineType : /^bylayer$/i.test(lt) ? 'ByLayer' : lt };
  };
  const n = at.length, lines = [], arcs = [], fills = [];
  const near = (a, b) => Math.hypot(a.x - b.x, a.y - b.y) <= 1e-9 * (1 + Math.hypot(a.x, a.y));
  for (let j = 0; j < count; j++) {
    let cur = null;
    for (let i = 0; i + 1 < n + (closed ? 1 : 0); i++) {
      const a = at[i][j], b = at[(i + 1) % n][j];
      const len = Math.hypot(b.x - a.x, b.y - a.y), ux = len > 0 ? (b.x - a.x) / len : 0, uy = len > 0 ? (b.y - a.y) / len : 0;
      const cuts = params[i][j].slice(1).map(Number).filter(Number.isFinite);
      const pieces = [];
      if (!cuts.length) pieces.push([0, len]);
      for (let k = 0; k < cuts.length; k += 2) pieces.push([Math.max(0, cuts[k]), Math.min(len, k + 1 < cuts.length ? cuts[k + 1] : len)]);
      for (const [s, t] of pieces) {
        if (!(t > s) && !(len === 0 && s === 0)) continue;
        const p = { x: a.x + ux * s, y: a.y + uy * s }, q = t >= len ? b : { x: a.x + ux * t, y: a.y + uy * t };
        if (cur && near(cur.points[cur.points.length - 1], p)) cur.points.push(q);
        else lines.push(cur = { ...look(j), points: [p, q] });
      }
      if (!pieces.length || pieces[pieces.length - 1][1] < len) cur = null;
    }
  }
  const styleName = style?.styleName ?? '';
  if (n < 2 || count === 0) return { lines, arcs, fills, styleName };
  const offset = j => Number(params[0][j][0] ?? 0) || 0;
  const order = [...Array(count).keys()].sort((a, b) => offset(a) - offset(b));
  const bottom = order[0], top = order[count - 1];
  // a line across at vertex i, each half in the look of the element it meets
  const across = i => {
    const a = at[i][top], b = at[i][bottom], mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
    lines.push({ ...look(top), points: [a, mid] }, { ...look(bottom), points: [b, mid] });
  };
  // a half circle from element j to element k at vertex i bulging along (dx, dy); its
  // halves in the two elements' looks when they differ
  const halfCircle = (i, j, k, dx, dy) => {
    const a = at[i][j], b = at[i][k], c = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
    const r = Math.hypot(a.x - b.x, a.y - b.y) / 2;
    if (!(r > 0)) return [];
    const aa = Math.atan2(a.y - c.y, a.x - c.x) * RAD, ab = Math.atan2(b.y - c.y, b.x - c.x) * RAD;
    const m = (aa + 90) / RAD;
    const [from, first, second] = Math.cos(m) * dx + Math.sin(m) * dy > 0 ? [aa, j, k] : [ab, k, j];
    const la = look(first), lb = look(second);
    if (la.colorIndex === lb.colorIndex && la.rgb === lb.rgb && la.lineType === lb.lineType)
      arcs.push({ ...la, center: c, radius: r, startAngle: from, endAngle: from + 180 });
    else arcs.push({ ...la, center: c, radius: r, startAngle: from, endAngle: from + 90 },
                   { ...lb, center: c, radius: r, startAngle: from + 90, endAngle: from + 180 });
    return Array.from({ length: 33 }, (_, s) => { const t = (from + 180 * s / 32) / RAD; return { x: c.x + r * Math.cos(t), y: c.y + r * Math.sin(t) }; });
  };
  const dir = (i, k) => { const a = vs[i].vertex ?? vs[i].position, b = vs[k].vertex ?? vs[k].position;
                          const l = Math.hypot(b.x - a.x, b.y - a.y); return l > 0 ? [(b.x - a.x) / l, (b.y - a.y) / l] : [0, 0]; };
  const capFills = [];
  const cap = (i, inward, square, round, inner) => {
    const [dx, dy] = inward;
    if (flags & square) across(i);
    if (flags & round) {
      const pts = halfCircle(i, top, bottom, -dx, -dy);
      if (pts.length) capFills.push(pts);
    }
    if (flags & inner) for (let k = 1; k < count - 1 - k; k++) halfCircle(i, order[count - 1 - k], order[k], -dx, -dy);
  };
  if (!closed) {
    if (!((e.flags ?? 0) & 4)) cap(0, dir(0, 1), 16, 64, 32);
    if (!((e.flags ?? 0) & 8)) { const [x, y] = dir(n - 1, n - 2); cap(n - 1, [x, y], 256, 1024, 512); }
  }
  if (flags & 2) for (let i = closed ? 0 : 1; i < (closed ? n : n - 1); i++) across(i);
  if (flags & 1) {
    const ci = style.fillColorIndex ?? 256;
    const fill = { colorIndex: ci === 0 ? own.colorIndex : ci, lineType: 'Continuous',
                   rgb: ci === 0 ? own.rgb : entityRgb({ colorIndex: ci, color: style.fillColor }) };
    for (let i = 0; i + 1 < n + (closed ? 1 : 0); i++) {
      const k = (i + 1) % n;
      fills.push([at[i][bottom], at[k][bottom], at[k][top], at[i][top]]);
    }
    fills.push(...capFills);
    return { lines, arcs, fills, fill, styleName };
  }
  return { lines, arcs, fills, styleName };
}
// Proxy graphics (an entity's drawing as the CAD program saved it beside the
// entity): 32-bit size and command count, then per command a 32-bit size and
// type and its data, little-endian.
function proxyCommands(bytes) {
  const out = [];
  if (!bytes || bytes.length < 8) return out;
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  const count = dv.getUint32(4, true);
  let off = 8;
  for (let i = 0; i < count && off + 8 <= bytes.length; i++) {
    const size = dv.getUint32(off, true), type = dv.getUint32(off + 4, true);
    if (size < 8 || off + size > bytes.length) break;
    out.push({ type, dv, at: off + 8, end: off + size });
    off += size;
  }
  return out;
}
function hexBytes(hex) {
  return typeof hex === 'string' && hex.length % 2 === 0 && /^[0-9a-f]*$/i.test(hex) ? Buffer.from(hex, 'hex') : null;
}
// The first polyline (type 6: count, then x, y, z per point).
function proxyPolyline(bytes) {
  try { return proxyPolylineOf(bytes); } catch { return null; }  // damaged drawings give nothing
}
function proxyPolylineOf(bytes) {
  for (const c of proxyCommands(bytes)) {
    if (c.type !== 6 || c.at + 4 > c.end) continue;
    const n = c.dv.getUint32(c.at, true);
    if (c.at + 4 + n * 24 > c.end) return null;
    const pts = [];
    for (let i = 0; i < n; i++)
      pts.push({ x: c.dv.getFloat64(c.at + 4 + i * 24, true), y: c.dv.getFloat64(c.at + 12 + i * 24, true) });
    return pts;
  }
  return null;
}
// The placement of the drawing when the first command pushes one (type 29: a 4 x 4 matrix by rows).
function proxyPlacement(bytes) {
  try { return proxyPlacementOf(bytes); } catch { return null; }  // damaged drawings give nothing
}
function proxyPlacementOf(bytes) {
  const c = proxyCommands(bytes)[0];
  if (!c || c.type !== 29 || c.end - c.at < 128) return null;
  const m = i => c.dv.getFloat64(c.at + 8 * i, true);
  const r = { x: m(3), y: m(7), dx: m(0), dy: m(4) };
  return Object.values(r).every(Number.isFinite) && Math.hypot(r.dx, r.dy) > 1e-9 ? r : null;
}
// The height of the first text command (type 38: position, normal, direction,
// the UTF-16 text to a zero padded to 4 bytes, length, raw flag, height).
function proxyTextHeight(bytes) {
  try { return proxyTextHeightOf(bytes); } catch { return null; }  // damaged drawings give nothing
}
function proxyTextHeightOf(bytes) {
  for (const c of proxyCommands(bytes)) {
    if (c.type !== 38) continue;
    let at = c.at + 72;
    while (at + 2 <= c.end && c.dv.getUint16(at, true) !== 0) at += 2;
    at = (at + 2 + 3) & ~3;
    if (at + 16 > c.end) return 0;
    const h = c.dv.getFloat64(at + 8, true);
    return Number.isFinite(h) && h > 0 ? h : 0;
  }
  return 0;
}
function saneVector(v) {
  return v && Number.isFinite(v.x) && Number.isFinite(v.y) && Math.abs(Math.hypot(v.x, v.y) - 1) < 1e-6 &&
    (v.z === undefined || Math.abs(v.z) < 1e-6);
}
function saneLengths(a) {
  return Array.isArray(a) && a.length <= 100000 && a.every(x => Number.isFinite(x) && x >= 0 && x < 1e12) ? a : [];
}
// Extras the DWG reader leaves out, from the objects themselves: proxy graphics by
// handle, a table's block by the table's handle.
const previews = new Map();
const imageDefFiles = new Map();
const tableBlocks = new Map();
const blockNames = new Map();
const mleaderStyles = new Map();
// Dimension styles' arrow sizes (DIMASZ times DIMSCALE) by name and by handle; a
// DWG leader's style by the leader's handle; the drawing's own as the default.
const arrowSizes = new Map();
const leaderStyles = new Map();
const leaderArrows = new Map();
let defaultArrowSize = 0.18;
// A 2013+ DWG's splines by handle: the reader's flag word there is the file's own
// (1 made by fit points, 4 closed), not DXF's, and the knot parameterisation.
const dwgSplines = new Map();
function previewOf(e) {
  return previews.get(e.handle) ?? hexBytes(e.bmpPreview) ?? hexBytes(e.proxyEntity);
}

// The non-zero cubic B-spline basis functions of knot span s at u.
function basisFuns(s, u, U) {
  const N = [1], left = [0], right = [0];
  for (let j = 1; j <= 3; j++) {
    left[j] = u - U[s + 1 - j];
    right[j] = U[s + j] - u;
    let saved = 0;
    for (let r = 0; r < j; r++) {
      const t = N[r] / (right[r + 1] + left[j - r]);
      N[r] = saved + right[r + 1] * t;
      saved = left[j - r] * t;
    }
    N[j] = saved;
  }
  return N;
}
// A spline a 2013+ DWG holds as its fit points and end derivatives only (the CAD
// program keeps no control points for it there; its DXF lists the ones it made):
// the cubic through the points with those derivatives, over the parameterisation
// the file names (0 chord length, 1 its square root, 2 uniform), as control points
// and knots. Null where the points do not make one.
function splineFromFit(fit, d0, d1, knotParam) {
  const n = fit.length - 1;
  if (n < 1 || n > 100000) return null;
  const q = fit.map(f => ({ x: Number(f.x ?? 0), y: Number(f.y ?? 0), z: Number(f.z ?? 0) }));
  const u = [0];
  for (let i = 1; i <= n; i++) {
    const c = Math.hypot(q[i].x - q[i - 1].x, q[i].y - q[i - 1].y, q[i].z - q[i - 1].z);
    if (!(c > 0)) return null;  // a point twice: no parameter between them
    u.push(u[i - 1] + (knotParam === 2 ? 1 : knotParam === 1 ? Math.sqrt(c) : c));
  }
  for (let i = 1; i < n; i++) u[i] /= u[n];
  u[n] = 1;
  const U = [0, 0, 0, 0, ...u.slice(1, n), 1, 1, 1, 1];
  const at = (a, b, k) => ({ x: a.x + b.x * k, y: a.y + b.y * k, z: a.z + b.z * k });
  const P = new Array(n + 3);
  P[0] = q[0];
  P[1] = at(q[0], d0, u[1] / 3);
  P[n + 1] = at(q[n], d1, -(1 - u[n - 1]) / 3);
  P[n + 2] = q[n];
  // through Q_i at u_i (i = 1 .. n-1): N0 P_i + N1 P_i+1 + N2 P_i+2 = Q_i, tridiagonal in P_2 .. P_n
  const m = n - 1;
  if (m > 0) {
    const a = [], b = [], c = [], r = [];
    for (let i = 1; i <= m; i++) {
      const N = basisFuns(i + 3, u[i], U);
      let rhs = q[i];
      if (i === 1) rhs = at(rhs, P[1], -N[0]);
      if (i === m) rhs = at(rhs, P[n + 1], -N[2]);
      a.push(N[0]); b.push(N[1]); c.push(N[2]); r.push(rhs);
    }
    for (let i = 1; i < m; i++) {
      const w = a[i] / b[i - 1];
      b[i] -= w * c[i - 1];
      r[i] = at(r[i], r[i - 1], -w);
    }
    const x = new Array(m);
    x[m - 1] = at({ x: 0, y: 0, z: 0 }, r[m - 1], 1 / b[m - 1]);
    for (let i = m - 2; i >= 0; i--) x[i] = at(at({ x: 0, y: 0, z: 0 }, r[i], 1 / b[i]), x[i + 1], -c[i] / b[i]);
    for (let i = 0; i < m; i++) P[i + 2] = x[i];
  }
  if (!P.every(p => Number.isFinite(p.x) && Number.isFinite(p.y) && Number.isFinite(p.z))) return null;
  return { controlPoints: P, knots: U };
}
// A 2013+ DWG's spline in DXF's terms: its flag word as DXF's group 70 (the file's
// own flags above bit 7, as the CAD program writes them), a fit-point one with its
// control points and knots.
function dwgSpline(rest, s) {
  rest.flag = (s.closed ? 1 : 0) | (s.periodic ? 2 : 0) | (s.rational ? 4 : 0) | (s.flag & 24) | (s.splineFlags << 7);
  const fit = Array.isArray(rest.fitPoints) ? rest.fitPoints : [];
  const d0 = rest.startTangent, d1 = rest.endTangent;
  const given = d => d && (d.x || d.y || d.z);
  if (!(rest.numberOfControlPoints > 0) && fit.length >= 2 && rest.degree === 3 && !s.closed && given(d0) && given(d1)) {
    const made = splineFromFit(fit, { x: d0.x ?? 0, y: d0.y ?? 0, z: d0.z ?? 0 }, { x: d1.x ?? 0, y: d1.y ?? 0, z: d1.z ?? 0 },
                               s.knotParam);
    if (made) {
      rest.controlPoints = made.controlPoints;
      rest.knots = made.knots;
      rest.numberOfControlPoints = made.controlPoints.length;
      rest.numberOfKnots = made.knots.length;
    }
  }
}

// A wipeout's boundary in drawing coordinates: the clip path is in pixels from
// the image's top left corner, the insertion point is its bottom left.
function wipeoutBoundary(e) {
  const path = e.clippingBoundaryPath, p = e.position, size = e.imageSize;
  const u = e.uPixel ?? e.uDirection, v = e.vPixel ?? e.vDirection;
  if (Array.isArray(path) && path.length >= 2 && p && u && v && size) {
    let q = path;
    if (e.clippingBoundaryType === 1 || path.length === 2)
      q = [path[0], { x: path[1].x, y: path[0].y }, path[1], { x: path[0].x, y: path[1].y }];
    return q.map(t => ({ x: p.x + u.x * (t.x + 0.5) + v.x * (size.y - (t.y + 0.5)),
                         y: p.y + u.y * (t.x + 0.5) + v.y * (size.y - (t.y + 0.5)) }));
  }
  return proxyPolyline(previewOf(e)) ?? [];
}

// Before 2007 a DWG holds 8-bit texts; the DWG reader hands a multileader's text
// over as if it were UTF-16, two bytes a character: take the bytes back and decode
// them in the drawing's code page.
let narrowTextEncoding = null;
function narrowText(t) {
  let bytes = Buffer.from(t, 'utf16le');
  let n = bytes.length;
  while (n > 0 && bytes[n - 1] === 0) n--;
  try { return new TextDecoder(narrowTextEncoding).decode(bytes.subarray(0, n)); }
  catch { return bytes.subarray(0, n).toString('latin1'); }
}

// Text styles' oblique angles (degrees) by name: a text without its own takes its style's.
const styleOblique = new Map();
function withStyleOblique(t) {
  if (!t || typeof t !== 'object' || typeof t.obliqueAngle === 'number') return t;
  const a = styleOblique.get(t.styleName ?? 'Standard') ?? styleOblique.get(String(t.styleName ?? 'Standard').toUpperCase());
  return a ? { ...t, obliqueAngle: a } : t;
}
// A DWG LEADER's hook line, which the DWG reader leaves out of its vertices: a
// leader with one (its hook line flag) ends in a run along its horizontal
// direction as long as the arrow head, away from its annotation, as the DXF
// of the same leader lists it. The annotation's side is taken from the
// annotation itself where the leader names one (the DWG reader's direction
// flag is one place off from 2010 on), else from the flag before 2010, else
// the run points back to the leader's previous vertex.
const leaderAnnotations = new Map();
const annotationAt = new Map();
let dwgVersion = '';
function withHook(e) {
  const vs = e.vertices;
  if (!e.isHooklineExists || !Array.isArray(vs) || vs.length < 2 || !(e.arrowheadSize > 0)) return e;
  const h = e.horizontalDirection ?? { x: 1, y: 0 }, len = Math.hypot(h.x ?? 0, h.y ?? 0);
  if (!(len > 1e-12)) return e;
  const d = { x: h.x / len, y: h.y / len };
  const last = vs[vs.length - 1], prev = vs[vs.length - 2];
  const run = { x: last.x - prev.x, y: last.y - prev.y };
  // the last piece already runs along the direction: the hook is there
  if (Math.abs(run.x * d.y - run.y * d.x) <= 1e-9 * Math.max(1, Math.hypot(run.x, run.y))) return e;
  let side = 0;  // +1: the hook point lies along d from the end
  const at = annotationAt.get(leaderAnnotations.get(e.handle));
  if (at) {
    const ahead = (at.x - last.x) * d.x + (at.y - last.y) * d.y;
    side = Math.abs(ahead) > 1e-9 ? -Math.sign(ahead) : at.column === 3 ? 1 : at.column === 1 ? -1 : 0;
  }
  if (!side && dwgVersion && dwgVersion < 'AC1024') side = e.isHooklineSameDirection ? 1 : -1;
  if (!side) side = run.x * d.x + run.y * d.y > 0 ? -1 : 1;
  const hook = { x: last.x + side * d.x * e.arrowheadSize, y: last.y + side * d.y * e.arrowheadSize, z: last.z ?? 0 };
  return { ...e, vertices: [...vs.slice(0, -1), hook, last] };
}

let angleInRadians = false;
// The DWG reader gives a multi-line text's measured width and height the wrong way round in
// 2018 drawings (AC1032); those of 2010 and 2013 come the right way.
let dwgExtentsSwapped = false;
function emitEntity(e, owner) {
  if (++counts.entities > maxEntities) throw new Unreadable(`图元超过 ${maxEntities} 个，不能读取`);
  const { xdata, ...rest } = e;
  if (angleInRadians) toDegrees(rest);
  rest.k = 'entity';
  rest.owner = owner;
  if (rest.colorIndex === undefined) rest.colorIndex = typeof e.color === 'number' && e.color >= 0 ? TRUE_COLOR : 256;
  rest.rgb = entityRgb(rest);
  // the DWG reader's transparency as DXF's group 440: by block, or an alpha of its own
  if (typeof e.transparencyType === 'number') {
    delete rest.transparency;
    if (e.transparencyType === 1) rest.transparency = 0x01000000;
    else if (e.transparencyType === 3 && Number.isFinite(e.transparency)) rest.transparency = 0x02000000 | (e.transparency & 0xff);
  }
  if (e.type === 'MTEXT') {
    rest.text = mtextPlain(e.text);
    // the text as written, for the pieces drawn in their own colour, height, lines or
    // stacked, its tabs, paragraph settings and column breaks
    if (typeof e.text === 'string' && /\\[CcHLOKSpNQW]|\t|\^I/.test(e.text)) rest.formatted = e.text;
    // its style's slant (a "\Q" code in the text overrides it)
    const slant = withStyleOblique({ styleName: e.styleName }).obliqueAngle;
    if (slant) rest.obliqueAngle = slant;
    // columns: the DWG reader's fields (its count of heights is the count of columns)
    if (e.columnType > 0 && !rest.columns)
      rest.columns = { type: e.columnType, count: e.columnCount ?? e.columnHeightCount ?? 0, width: e.columnWidth ?? 0,
                       gutter: e.columnGutter ?? 0, autoHeight: !!e.columnAutoHeight,
                       heights: Array.isArray(e.columnHeights) ? e.columnHeights : [], height: e.rectHeight ?? 0 };
    if (dwgExtentsSwapped) [rest.extentsWidth, rest.extentsHeight] = [e.extentsHeight, e.extentsWidth];
  }
  if ((e.type === 'DIMENSION' || e.type === 'ARC_DIMENSION') && typeof e.text === 'string') rest.text = mtextPlain(e.text);
  if (e.type === 'LEADER') {
    rest.arrowheadSize = arrowSizes.get(leaderStyles.get(e.handle) ?? e.styleName) ?? defaultArrowSize;
    if (leaderArrows.has(e.handle)) rest.isArrowheadEnabled = leaderArrows.get(e.handle);
    if (angleInRadians) rest.vertices = withHook(rest).vertices;
  }
  if (e.type === 'TEXT' || e.type === 'ATTDEF' || e.type === 'ATTRIB') {
    Object.assign(rest, withStyleOblique(rest));
    if (rest.text && typeof rest.text === 'object') rest.text = withStyleOblique(rest.text);
  }
  if (Array.isArray(rest.attribs))
    rest.attribs = rest.attribs.map(a => {
      const b = withStyleOblique(a);
      return b.text && typeof b.text === 'object' ? { ...b, text: withStyleOblique(b.text) } : b;
    });
  // an attribute's multi-line text, plain: its lines joined by CR LF
  for (const a of rest.attribs ?? [])
    if (a.mtext && typeof a.mtext.text === 'string') a.mtext = { ...a.mtext, text: mtextPlain(a.mtext.text) };
  if (e.type === 'MLINE') { Object.assign(rest, mlineParts(e)); rest.closed = !!((e.flags ?? 0) & 2); }
  // the DWG reader gives a lightweight polyline its own flag word (512 closed, 256 plinegen): DXF's bits
  if (e.type === 'LWPOLYLINE' && angleInRadians) rest.flag = ((e.flag ?? 0) & 512 ? 1 : 0) | ((e.flag ?? 0) & 256 ? 128 : 0);
  if (e.type === 'WIPEOUT') rest.boundary = wipeoutBoundary(e);
  if (e.type === 'SPLINE' && angleInRadians && dwgSplines.has(e.handle)) dwgSpline(rest, dwgSplines.get(e.handle));
  // a raster image's file as the drawing names it, and where it was found ('' when it was not)
  if (e.type === 'IMAGE') {
    rest.imageFile = String(e.imageFile ?? imageDefFiles.get(String(e.imageDefHandle ?? '')) ?? '');
    rest.imagePath = referencePath(rest.imageFile, referencesOf ?? file);
  }
  if (e.type === 'ACAD_TABLE') {
    // the table's graphics are its anonymous block, placed at the table
    const block = e.blockRecordHandle || tableBlocks.get(e.handle) || '';
    rest.name = blockNames.get(block) ?? e.name ?? '';
    const place = proxyPlacement(previewOf(e));
    const start = e.startPoint ?? { x: 0, y: 0 };
    rest.insertionPoint = place ? { x: place.x, y: place.y } : { x: start.x ?? 0, y: start.y ?? 0 };
    rest.direction = place ? { x: place.dx, y: place.dy } : saneVector(e.directionVector) ? e.directionVector : { x: 1, y: 0 };
    rest.rowHeights = saneLengths(e.rowHeightArr);
    rest.columnWidths = saneLengths(e.columnWidthArr);
  }
  if (e.type === 'MULTILEADER' && narrowTextEncoding && typeof e.textContent === 'string')
    rest.textContent = narrowText(e.textContent);
  if (e.type === 'MULTILEADER') {
    if (typeof rest.textContent === 'string' && /\\[CcHLOKSQ]/.test(rest.textContent)) rest.textFormatted = rest.textContent;
    rest.textContent = mtextPlain(rest.textContent);
  }
  if (e.type === 'MULTILEADER' && rest.blockContent) {
    // the DXF reader keeps a multileader's angles in radians, as the file does
    const rotation = rest.blockContent.rotation;
    if (!angleInRadians && typeof rotation === 'number') rest.blockContent = { ...rest.blockContent, rotation: rotation * RAD };
    // the block by name: a DXF's blocks are listed by their BLOCK entity, not their record
    rest.blockContent = { ...rest.blockContent, name: blockNames.get(rest.blockContent.blockContentId) ?? '' };
  }
  if (e.type === 'MULTILEADER' && !angleInRadians && typeof rest.textRotation === 'number') rest.textRotation *= RAD;
  if (e.type === 'MULTILEADER' && !(e.textHeight > 0))
    rest.textHeight = proxyTextHeight(previewOf(e)) || (mleaderStyles.get(e.leaderStyleId) ?? 0);
  delete rest.bmpPreview;
  delete rest.proxyEntity;
  delete rest.extensions;  // reactors and extension dictionaries: nothing draws them
  delete rest.materialObjectHardId;
  delete rest.subclassMarker;
  delete rest.cells;
  emit(rest);
}

function emitDatabase(db, format, version) {
  const h = db.header ?? {};
  const ltscale = Number(h.LTSCALE ?? h.$LTSCALE ?? h.ltscale ?? 1);
  // line weights shown ($LWDISPLAY) and the default one, in hundredths of a millimetre
  const lwdisplay = Number(h.LWDISPLAY ?? h.$LWDISPLAY ?? 0), lwdefault = Number(h.LWDEFAULT ?? h.$LWDEFAULT ?? 25);
  emit({ k: 'header', format, version: version ?? h.ACADVER ?? '', ltscale: Number.isFinite(ltscale) && ltscale > 0 ? ltscale : 1,
         lwdisplay: lwdisplay ? 1 : 0, lwdefault: Number.isFinite(lwdefault) ? lwdefault : 25 });
  // Tangent's objects are classes of their own: DXF names "TCH_...", C++ names "TDb..."
  for (const c of db.classes ?? [])
    if (/^(TCH_|TDB)/i.test(c.dxfName ?? '') || /^(TCH_|TDB)/i.test(c.cppClassName ?? '')) flags |= 1;
  for (const l of db.tables?.LAYER?.entries ?? []) {
    counts.layers++;
    // a true colour when the layer has one (the DWG reader gives white beside every colour index)
    const aci = Math.abs(l.colorIndex ?? 7);
    const trueRgb = typeof l.color === 'number' && l.color >= 0 && (l.trueColorGiven || aci < 1 || aci > 255);
    emit({ k: 'layer', name: l.name, rgb: trueRgb ? l.color & 0xffffff : aciToRgb(aci),
           frozen: !!l.frozen, off: !!l.off || (l.colorIndex ?? 0) < 0, lineweight: l.lineweight ?? 0, lineType: l.lineType ?? '',
           ...(typeof l.transparencyCode === 'number' ? { transparency: l.transparencyCode } : {}) });
  }
  for (const s of db.tables?.STYLE?.entries ?? []) {
    emit({ k: 'style', name: s.name, font: s.font ?? '', bigFont: s.bigFont ?? '', height: s.fixedTextHeight ?? 0, width: s.widthFactor ?? 1 });
    const oblique = Number(s.obliqueAngle ?? 0) * (angleInRadians ? RAD : 1);
    if (Number.isFinite(oblique) && oblique !== 0) styleOblique.set(s.name, oblique);
  }
  // where each leader's annotation lies (a multi-line text's insertion point and
  // the column of its attachment), for the side of the leader's hook line
  for (const e of [...(db.entities ?? []), ...(db.tables?.BLOCK_RECORD?.entries ?? []).flatMap(b => b.entities ?? [])])
    if (e.type === 'MTEXT' && e.insertionPoint)
      annotationAt.set(e.handle, { x: e.insertionPoint.x, y: e.insertionPoint.y, column: ((e.attachmentPoint ?? 1) - 1) % 3 + 1 });
  const arrowSize = (asz, scale) => Number.isFinite(asz) && asz > 0 ? asz * (Number.isFinite(scale) && scale > 0 ? scale : 1) : 0;
  defaultArrowSize = arrowSize(Number(h.DIMASZ ?? h.$DIMASZ), Number(h.DIMSCALE ?? h.$DIMSCALE)) ||
    (Number(h.MEASUREMENT ?? h.$MEASUREMENT) === 1 ? 2.5 : 0.1875);
  for (const d of db.tables?.DIMSTYLE?.entries ?? []) {
    const size = arrowSize(d.DIMASZ, d.DIMSCALE);
    if (!size) continue;
    if (d.name !== undefined) arrowSizes.set(d.name, size);
    if (d.handle !== undefined) arrowSizes.set(String(d.handle), size);
  }
  const styleByHandle = new Map((db.tables?.STYLE?.entries ?? []).map(s => [s.handle, s.name]));
  for (const t of db.tables?.LTYPE?.entries ?? []) {
    // texts in the pattern (flag 2): each stands at the end of its element; rotation given in radians
    const texts = [];
    (t.pattern ?? []).forEach((p, at) => {
      if (((p.elementTypeFlag ?? 0) & 2) && typeof p.text === 'string' && p.text !== '')
        texts.push({ at, text: p.text, style: styleByHandle.get(p.styleObjectId) ?? '',
                     scale: Number.isFinite(p.scale) && p.scale > 0 ? p.scale : 1,
                     rotation: Number.isFinite(p.rotation) ? p.rotation * 180 / Math.PI : 0,
                     absolute: !!(p.elementTypeFlag & 1),
                     x: Number.isFinite(p.offsetX) ? p.offsetX : 0, y: Number.isFinite(p.offsetY) ? p.offsetY : 0 });
    });
    emit({ k: 'ltype', name: t.name, pattern: (t.pattern ?? []).map(p => p.elementLength ?? 0), ...(texts.length ? { texts } : {}) });
  }
  for (const d of db.objects?.IMAGEDEF ?? [])
    if (d.handle !== undefined && typeof d.fileName === 'string') imageDefFiles.set(String(d.handle), d.fileName);
  const layoutBlocks = new Set();
  for (const lo of db.objects?.LAYOUT ?? []) {
    counts.layouts++;
    layoutBlocks.add(lo.paperSpaceTableId);
    emit({ k: 'layout', name: lo.layoutName, tab: lo.tabOrder ?? 0, block: lo.paperSpaceTableId ?? '' });
  }
  const blocks = db.tables?.BLOCK_RECORD?.entries ?? [];
  for (const b of blocks) {
    blockNames.set(b.handle ?? '', b.name);
    if (b.record) blockNames.set(b.record, b.name);
  }
  for (const b of blocks) {
    counts.blocks++;
    emit({ k: 'block', handle: b.handle ?? '', name: b.name, base: b.basePoint ?? { x: 0, y: 0 }, layout: b.layout ?? '', flags: b.flags ?? 0 });
  }
  // Model and paper space entities in drawing order, then the other blocks' contents.
  for (const e of db.entities ?? []) {
    if (e.type === 'ATTRIB') { counts.entities++; continue; } // carried by their INSERT
    emitEntity(e, e.ownerBlockRecordSoftId ?? '');
  }
  // Clip boundaries: filter -> its dictionary -> the extension dictionary -> the insertion.
  const dicts = new Map((db.objects?.DICTIONARY ?? []).map(d => [d.handle, d]));
  for (const sf of db.objects?.SPATIAL_FILTER ?? []) {
    const insert = dicts.get(dicts.get(sf.ownerHandle)?.ownerHandle)?.ownerHandle;
    if (!insert || !Array.isArray(sf.vertices) || sf.vertices.length < 2) continue;
    emit({ k: 'clip', insert, rect: sf.vertices.length === 2, vertices: sf.vertices.map(v => ({ x: v.x, y: v.y })) });
  }
  for (const b of blocks) {
    if (layoutBlocks.has(b.handle) || /^\*(Model|Paper)_Space/i.test(b.name ?? '')) continue;
    for (const e of b.entities ?? []) { counts.blockEntities++; emitEntity(e, b.handle ?? ''); }
    counts.entities -= (b.entities ?? []).length;
  }
}

// Polyface meshes, which the DWG reader leaves out, as the DXF reader gives them:
// a POLYLINE of flag 64 whose vertices are its positions (flag 192) and then its
// faces (flag 128, `faces`: up to four position numbers from 1, negative before an
// invisible edge). Vertices and faces follow their mesh in the object list.
function polyfaceMeshes(lib, dwg, db, T) {
  const layerNames = new Map((db.tables?.LAYER?.entries ?? []).map(l => [String(l.handle), l.name]));
  const n = lib.dwg_get_num_objects(dwg);
  const heap = lib.wasmInstance?.HEAP16;
  const hex = v => BigInt(v ?? 0).toString(16).toUpperCase();
  for (let i = 0; i < n; i++) {
    const obj = lib.dwg_get_object(dwg, i);
    if (!obj || lib.dwg_object_get_fixedtype(obj) !== T.DWG_TYPE_POLYLINE_PFACE) continue;
    try {
      const ent = lib.dwg_object_to_entity(obj);
      const color = lib.dwg_object_entity_get_color_object(ent);
      // entity mode 2 model space, 1 paper space, 0 the block its owner handle names
      const tio = lib.dwg_object_to_entity_tio(obj);
      const mode = lib.dwg_dynapi_common_data(tio, 'entmode');
      const ownerRef = mode === 0 ? lib.dwg_dynapi_common_data(tio, 'ownerhandle') : 0;
      const space = re => (db.tables?.BLOCK_RECORD?.entries ?? []).find(b => re.test(b.name ?? ''))?.handle;
      const owner = String(mode === 2 ? space(/^\*model_space$/i) : mode === 1 ? space(/^\*paper_space$/i)
                           : ownerRef ? hex(lib.dwg_ref_get_absref(ownerRef)) : '');
      if (!owner) continue;
      const layer = layerNames.get(hex(lib.dwg_object_entity_get_layer_object_ref(ent).handleref.value)) ?? '0';
      const vertices = [];
      for (let j = i + 1; j < n && vertices.length < 1000000; j++) {
        const v = lib.dwg_get_object(dwg, j);
        const t = v && lib.dwg_object_get_fixedtype(v);
        if (t === T.DWG_TYPE_VERTEX_PFACE) {
          const tio = lib.dwg_object_to_entity_tio(v);
          const p = lib.dwg_dynapi_entity_data(tio, 'point') ?? { x: 0, y: 0, z: 0 };
          vertices.push({ x: p.x, y: p.y, z: p.z, flag: 192 });
        } else if (t === T.DWG_TYPE_VERTEX_PFACE_FACE && heap) {
          const tio = lib.dwg_object_to_entity_tio(v);
          const at = (tio + lib.dwg_dynapi_entity_field_offset(tio, 'vertind')) >> 1;
          vertices.push({ x: 0, y: 0, z: 0, flag: 128, faces: [0, 1, 2, 3].map(k => heap[at + k]) });
        } else break;
      }
      const e = { type: 'POLYLINE', handle: hex(lib.dwg_object_get_handle_object(obj).value), ownerBlockRecordSoftId: owner,
        layer, colorIndex: color.index, lineType: '', lineweight: lib.dwg_object_entity_get_line_weight(ent),
        lineTypeScale: lib.dwg_object_entity_get_ltype_scale(ent), isVisible: !lib.dwg_object_entity_get_invisible(ent),
        flag: 64, vertices };
      if (color.method == 194 || (color.rgb >>> 24 & 255) === 194) e.color = color.rgb & 0xffffff;
      const block = (db.tables?.BLOCK_RECORD?.entries ?? []).find(b => String(b.handle) === owner);
      const layout = !block || /^\*(model|paper)_space/i.test(block.name ?? '') ||
        (db.objects?.LAYOUT ?? []).some(lo => String(lo.paperSpaceTableId) === owner);
      if (layout) db.entities.push(e);
      else (block.entities ??= []).push(e);
    } catch { /* a damaged mesh is left out */ }
  }
}

// A DWG colour as a DXF record gives it: its index (256 by layer, 0 by block) and,
// for a true colour, the colour.
function dwgColor(c) {
  const method = c?.method || ((c?.rgb ?? 0) >>> 24 & 255);
  if (method === 0xC0) return { colorIndex: 256 };
  if (method === 0xC1) return { colorIndex: 0 };
  if (method === 0xC3) return { colorIndex: (c.rgb ?? 7) & 255 };
  if (method === 0xC2) return { colorIndex: c.index > 0 && c.index < 256 ? c.index : TRUE_COLOR, color: (c.rgb ?? 0) & 0xffffff };
  return { colorIndex: c?.index ?? 256 };
}
// A DWG's MLINE style in the DXF reader's terms. Its flags are coded otherwise
// than DXF's group 70: 1 miters, 2 fill, 0x20 start round, 0x40 start inner arcs,
// 0x200 end round, 0x400 end inner arcs (the square caps alike).
function dwgMlineStyle(lib, obj, db) {
  const tio = lib.dwg_object_to_object_tio(obj);
  const h = lib.dwg_object_get_handle_object(obj);
  if (!tio || !h) return null;
  const get = k => lib.dwg_dynapi_entity_data(tio, k);
  const raw = Number(get('flag') ?? 0);
  const bits = [[1, 2], [2, 1], [16, 16], [0x20, 64], [0x40, 32], [0x100, 256], [0x200, 1024], [0x400, 512]];
  const ltypes = new Map((db.tables?.LTYPE?.entries ?? []).map(t => [String(t.handle ?? '').toUpperCase(), t.name]));
  const count = Number(get('num_lines') ?? 0), ptr = get('lines'), size = lib.dwg_dynapi_subclass_size('MLINESTYLE_line');
  const elements = [];
  for (let i = 0; ptr && size > 0 && i < count && i < 1000; i++) {
    const at = ptr + i * size, v = f => lib.dwg_dynapi_subclass_data(at, 'MLINESTYLE_line', f);
    const ref = v('lt.ltype');
    const lt = ref ? ltypes.get(BigInt(lib.dwg_ref_get_absref(ref)).toString(16).toUpperCase()) : undefined;
    elements.push({ offset: Number(v('offset') ?? 0), ...dwgColor(v('color')), lineType: lt ?? 'BYLAYER' });
  }
  const fill = dwgColor(get('fill_color'));
  return { handle: h.value.toString(16).toUpperCase(), styleName: String(get('name') ?? ''),
           flags: bits.reduce((f, [d, x]) => raw & d ? f | x : f, 0),
           fillColorIndex: fill.colorIndex, fillColor: fill.color, elements };
}

async function readDwg(bytes) {
  const { Dwg_File_Type, Dwg_Object_Type, LibreDwg, dwgCodePageToEncoding } = await import('@mlightcad/libredwg-web');
  const lib = await LibreDwg.create(join(here, 'node_modules/@mlightcad/libredwg-web/wasm/'));
  let dwg;
  try { dwg = lib.dwg_read_data(bytes, Dwg_File_Type.DWG); }
  catch (e) { throw new Unreadable('DWG 文件已损坏，无法读取', readerMessage(e)); }
  if (!dwg || readerErrorBits >= DWG_ERR_CRITICAL)
    throw new Unreadable('DWG 文件已损坏或不完整，无法读取：' + criticalWords(readerErrorBits) + '（读图错误码 ' + readerErrorBits + '）');
  const db = lib.convert(dwg);
  // A drawing always has its layer "0" and model space: without a table or block
  // nothing of the file was read (a cut 2007 drawing reads so, with a minor error bit).
  if (!(db?.tables?.LAYER?.entries?.length) && !(db?.tables?.BLOCK_RECORD?.entries?.length) && !(db?.entities?.length))
    throw new Unreadable('DWG 文件已损坏或不完整，无法读取：' + criticalWords(readerErrorBits & ~(DWG_ERR_CRITICAL - 1) || readerErrorBits) +
                         (readerErrorBits ? '（读图错误码 ' + readerErrorBits + '）' : ''));
  if (bytes.subarray(0, 6).toString('latin1') < 'AC1021') {
    try { narrowTextEncoding = dwgCodePageToEncoding(lib.dwg_get_codepage(dwg)) || 'latin1'; }
    catch { narrowTextEncoding = 'latin1'; }
  }
  polyfaceMeshes(lib, dwg, db, Dwg_Object_Type);
  // The handle an entity's reference field names, kept by the entity's handle.
  const keepRef = (obj, field, into) => {
    const ref = lib.dwg_dynapi_entity_data(lib.dwg_object_to_entity_tio(obj), field);
    const h = lib.dwg_object_get_handle_object(obj);
    if (ref && h) into.set(h.value.toString(16).toUpperCase(), BigInt(lib.dwg_ref_get_absref(ref)).toString(16).toUpperCase());
  };
  // Block headers of external references (flag 4) with their paths.
  const xrefs = [];
  const n = lib.dwg_get_num_objects(dwg);
  for (let i = 0; i < n; i++) {
    const obj = lib.dwg_get_object(dwg, i);
    if (!obj) continue;
    const type = lib.dwg_object_get_fixedtype(obj);
    if (type === Dwg_Object_Type.DWG_TYPE_TABLE || type === Dwg_Object_Type.DWG_TYPE_WIPEOUT ||
        type === Dwg_Object_Type.DWG_TYPE_MULTILEADER) {
      try {
        const h = lib.dwg_object_get_handle_object(obj);
        const bytes = lib.dwg_entity_get_preview(obj);
        if (h && bytes?.length) previews.set(h.value.toString(16).toUpperCase(), Buffer.from(bytes));
      } catch { /* no drawing of its own */ }
      continue;
    }
    if (type === Dwg_Object_Type.DWG_TYPE_LEADER) {
      try { keepRef(obj, 'dimstyle', leaderStyles); } catch { /* the drawing's own style */ }
      // The arrow head's flag: the DWG reader hands over the arrow head's type as
      // the flag. Before 2010 (AC1024) that reads a closed filled arrow (type 0)
      // as none: the flag itself is read there. From 2010 on the reader's fields
      // of a leader lie one place off (its box size reads 0), and the type's place
      // holds the flag, so its value stands.
      try { keepRef(obj, 'associated_annotation', leaderAnnotations); } catch { /* no annotation named */ }
      if (bytes.subarray(0, 6).toString('latin1') < 'AC1024') try {
        const on = lib.dwg_dynapi_entity_data(lib.dwg_object_to_entity_tio(obj), 'arrowhead_on');
        const h = lib.dwg_object_get_handle_object(obj);
        if (h && (on === 0 || on === 1 || typeof on === 'boolean'))
          leaderArrows.set(h.value.toString(16).toUpperCase(), !!on);
      } catch { /* as the reader gives it */ }
      continue;
    }
    if (type === Dwg_Object_Type.DWG_TYPE_MLINESTYLE) {
      try { const st = dwgMlineStyle(lib, obj, db); if (st) mlineStyles.set(st.handle, st); }
      catch { /* the MLINEs of a style not read draw in their own look */ }
      continue;
    }
    if (type === Dwg_Object_Type.DWG_TYPE_MLINE) {
      try { keepRef(obj, 'mlinestyle', dwgMlineStyleOf); } catch { /* its own look */ }
      continue;
    }
    if (type === Dwg_Object_Type.DWG_TYPE_SPLINE && bytes.subarray(0, 6).toString('latin1') >= 'AC1027') {
      try {
        const tio = lib.dwg_object_to_entity_tio(obj);
        const h = lib.dwg_object_get_handle_object(obj);
        const get = k => Number(lib.dwg_dynapi_entity_data(tio, k) ?? 0);
        const splineFlags = get('splineflags');
        if (h) dwgSplines.set(h.value.toString(16).toUpperCase(), {
          splineFlags, knotParam: get('knotparam'), flag: get('flag'), periodic: !!get('periodic'),
          rational: !!get('rational'), closed: !!get('closed_b') || !!(splineFlags & 4) });
      } catch { /* as the reader gives it */ }
      continue;
    }
    if (type !== Dwg_Object_Type.DWG_TYPE_BLOCK_HEADER) continue;
    try {
      const tio = lib.dwg_object_to_object_tio(obj);
      if (tio && (lib.dwg_dynapi_entity_data(tio, 'flag') & 4))
        xrefs.push(String(lib.dwg_dynapi_entity_data(tio, 'xref_pname') ?? ''));
      // a table's block lists the table among its insertions
      if (tio && String(lib.dwg_dynapi_entity_data(tio, 'name') ?? '').startsWith('*T')) {
        const count = Number(lib.dwg_dynapi_entity_data(tio, 'num_inserts') ?? 0);
        const own = lib.dwg_object_get_handle_object(obj);
        if (count > 0 && count < 100000 && own) {
          const refs = lib.dwg_ptr_to_object_ref_ptr_array(lib.dwg_dynapi_entity_data(tio, 'inserts'), count) ?? [];
          for (const r of refs) tableBlocks.set(String(lib.dwg_ref_get_id(r) ?? ''), own.value.toString(16).toUpperCase());
        }
      }
    } catch { /* a damaged header is no reference */ }
  }
  return { db, version: bytes.subarray(0, 6).toString('latin1'), xrefs };
}

// ---- what the DXF reader leaves out, read from the text itself

// Text encodings of the code pages a DXF before 2007 names in $DWGCODEPAGE.
const CODE_PAGES = { ANSI_874: 'windows-874', ANSI_932: 'shift_jis', ANSI_936: 'gbk', ANSI_949: 'euc-kr',
  ANSI_950: 'big5', ANSI_1250: 'windows-1250', ANSI_1251: 'windows-1251', ANSI_1252: 'windows-1252',
  ANSI_1253: 'windows-1253', ANSI_1254: 'windows-1254', ANSI_1255: 'windows-1255', ANSI_1256: 'windows-1256',
  ANSI_1257: 'windows-1257', ANSI_1258: 'windows-1258', DOS932: 'shift_jis', GB2312: 'gbk', BIG5: 'big5' };
// A header variable's value from the first bytes (the header comes first).
function headerValue(head, name) {
  const m = new RegExp('\\n\\s*9\\r?\\n\\' + name + '\\r?\\n\\s*\\d+\\r?\\n([^\\r\\n]*)').exec(head);
  return m ? m[1].trim() : '';
}
// The encoding of a DXF of that $ACADVER and (upper-cased) $DWGCODEPAGE: UTF-8
// from 2007 on (and without a version), else the code page's.
function encodingOf(version, page) {
  if (!version || version >= 'AC1021') return 'utf-8';
  const enc = CODE_PAGES[page];
  if (!enc) return 'windows-1252';
  try { new TextDecoder(enc); return enc; } catch { return 'windows-1252'; }
}
// The encoding of a text DXF: a byte order mark says UTF-8 whatever the header says
// (and is dropped by its decoder, where another code page's would keep it as text).
function dxfEncoding(bytes) {
  if (bytes[0] === 0xEF && bytes[1] === 0xBB && bytes[2] === 0xBF) return 'utf-8';
  const head = bytes.subarray(0, 1 << 16).toString('latin1');
  return encodingOf(headerValue(head, '$ACADVER'), headerValue(head, '$DWGCODEPAGE').toUpperCase());
}
// Each record "0 / type" of the text from position from to position to, as group pairs.
function* dxfRecords(text, types, from = 0, to = text.length) {
  const re = new RegExp('\\n[ \\t]*0\\r?\\n(' + types.join('|') + ')\\r?\\n', 'g');
  re.lastIndex = from;
  for (let m; (m = re.exec(text)) && m.index < to;) {
    const pairs = [];
    let at = re.lastIndex;
    for (;;) {
      const a = text.indexOf('\n', at);
      if (a < 0) break;
      const b = text.indexOf('\n', a + 1);
      const code = Number(text.slice(at, a));
      if (code === 0 || !Number.isFinite(code)) break;
      pairs.push([code, text.slice(a + 1, b < 0 ? text.length : b).replace(/\r$/, '')]);
      if (b < 0) break;
      at = b + 1;
    }
    re.lastIndex = Math.max(at - 1, m.index + 1);  // back onto the line feed before the next "0"
    yield { type: m[1], pairs };
  }
}
const pairValue = (pairs, code) => pairs.find(p => p[0] === code)?.[1];
// Layer true colours (420), which the DXF reader loses with the rest of the layer,
// and the measured size of multi-line texts (42, 43) by handle.
function dxfExtras(text) {
  const layers = new Map(), layerLines = new Map(), mtext = new Map();
  const tables = text.search(/\n[ \t]*2\r?\nTABLES\r?\n/);
  const blocks = text.search(/\n[ \t]*2\r?\nBLOCKS\r?\n/);
  if (tables >= 0)
    for (const { pairs } of dxfRecords(text, ['LAYER'], tables, blocks > tables ? blocks : text.length)) {
      const name = pairValue(pairs, 2), tc = pairValue(pairs, 420);
      if (name !== undefined && tc !== undefined) layers.set(name, Number(tc) & 0xffffff);
      if (name !== undefined) layerLines.set(name, { lineType: pairValue(pairs, 6) ?? '', lineweight: Number(pairValue(pairs, 370) ?? -3) });
      // the layer's transparency is extended data of its own application
      const tr = pairs.findIndex(p => p[0] === 1001 && p[1].trim() === 'AcCmTransparency');
      // only within that application's group: the next 1001 starts another's
      const group = tr >= 0 ? pairs.slice(tr + 1) : [];
      const end = group.findIndex(p => p[0] === 1001);
      const trv = (end >= 0 ? group.slice(0, end) : group).find(p => p[0] === 1071)?.[1];
      if (name !== undefined && trv !== undefined && Number.isFinite(Number(trv)))
        layerLines.set(name, { ...layerLines.get(name), transparencyCode: Number(trv) });
    }
  for (const { pairs } of dxfRecords(text, ['MTEXT'])) {
    const h = pairValue(pairs, 5), w = pairValue(pairs, 42), ht = pairValue(pairs, 43);
    // columns (2018 on): after "101 Embedded Object": 71 type, 72 count, 44 width,
    // 45 gutter, 73 auto height, 74 flow reversed, then 46 each column's height
    const at = pairs.findIndex(p => p[0] === 101 && p[1] === 'Embedded Object');
    let columns;
    if (at >= 0) {
      const m = pairs.slice(at + 1), num = c => Number(pairValue(m, c) ?? 0);
      const typeAt = m.findIndex(p => p[0] === 71);
      if (num(71) > 0)
        columns = { type: num(71), count: num(72), width: num(44), gutter: num(45), autoHeight: num(73) !== 0,
                    heights: m.slice(typeAt).filter(p => p[0] === 46).map(p => Number(p[1])),
                    height: Number(pairValue(pairs.slice(0, at), 46) ?? 0) };
    }
    if (h !== undefined && (w !== undefined || ht !== undefined || columns))
      mtext.set(h, { w: Number(w ?? 0), h: Number(ht ?? 0), columns });
  }
  // An attribute holding a multi-line text (2018 on): the text follows its "101 Embedded Object" marker.
  const embedded = new Map();
  if (/\n[ \t]*101\r?\nEmbedded Object\r?\n/.test(text))
    for (const { pairs } of dxfRecords(text, ['ATTRIB'])) {
      const at = pairs.findIndex(p => p[0] === 101 && p[1] === 'Embedded Object');
      const h = pairValue(pairs, 5);
      if (at < 0 || h === undefined) continue;
      const m = pairs.slice(at + 1), num = (c, d) => { const v = Number(pairValue(m, c)); return Number.isFinite(v) ? v : d; };
      const body = m.filter(p => p[0] === 3).map(p => p[1]).join('') + (pairValue(m, 1) ?? '');
      embedded.set(h, { text: body, insertionPoint: { x: num(10, 0), y: num(20, 0) }, textHeight: num(40, 0),
                        rectWidth: num(41, 0), attachmentPoint: num(71, 1), direction: { x: num(11, 1), y: num(21, 0) },
                        lineSpacingFactor: num(44, 1) });
    }
  // A multileader's text height is its context's (41 after "300 CONTEXT_DATA{"; the DXF
  // reader lets a later 44 overwrite it); its text attachment direction (271, 1: vertical)
  // follows the context.
  const mleader = new Map();
  for (const { pairs } of dxfRecords(text, ['MULTILEADER'])) {
    const h = pairValue(pairs, 5);
    const ctx = pairs.findIndex(p => p[0] === 300 && p[1].trim() === 'CONTEXT_DATA{');
    if (h === undefined || ctx < 0) continue;
    const end = pairs.findIndex((p, i) => i > ctx && p[0] === 301);
    let height;
    for (let i = ctx + 1; i < pairs.length && pairs[i][0] !== 302 && pairs[i][0] !== 301; i++)
      if (pairs[i][0] === 41) { height = Number(pairs[i][1]); break; }
    const dir = end < 0 ? undefined : pairs.slice(end + 1).find(p => p[0] === 271)?.[1];
    mleader.set(h, { textHeight: Number.isFinite(height) && height > 0 ? height : undefined,
                     textAttachmentDirection: dir === undefined ? undefined : Number(dir) });
  }
  // A wipeout's boundary (71 its kind, 14/24 its vertices), which the DXF reader leaves empty.
  const wipeouts = new Map();
  for (const { pairs } of dxfRecords(text, ['WIPEOUT'])) {
    const h = pairValue(pairs, 5), path = [];
    for (let i = 0; i < pairs.length; i++)
      if (pairs[i][0] === 14) path.push({ x: Number(pairs[i][1]), y: Number(pairs[i + 1]?.[0] === 24 ? pairs[i + 1][1] : 0) });
    if (h !== undefined && path.length >= 2 && path.every(q => Number.isFinite(q.x) && Number.isFinite(q.y)))
      wipeouts.set(h, { type: Number(pairValue(pairs, 71) ?? 2), path });
  }
  // Raster image definitions: their file names by handle.
  const imageFiles = new Map();
  for (const { pairs } of dxfRecords(text, ['IMAGEDEF'])) {
    const h = pairValue(pairs, 5), f = pairValue(pairs, 1);
    if (h !== undefined && f !== undefined) imageFiles.set(h, f);
  }
  return { layers, layerLines, mtext, embedded, mleader, wipeouts, imageFiles };
}

// Whether a binary DXF ends with its EOF group (a file cut short does not).
function binaryDxfEnded(bytes) {
  return /EOF\x00?\s*$/.test(bytes.subarray(Math.max(0, bytes.length - 16)).toString('latin1'));
}

// The DXF reader has no TRACE, which holds what a SOLID does (its four corners in
// its own coordinates): read as one. The name is as long, so every offset stays.
function traceAsSolid(text) {
  return text.replace(/(^|\n)([ \t]*0[ \t]*\r?\n)TRACE(?=[ \t]*\r?\n)/g, '$1$2SOLID');
}

// Whether a text DXF ends with its EOF group (a file cut short does not).
function textDxfEnded(text) {
  return /(^|\n)[ \t]*EOF[ \t\r\n\x00\x1a]*$/.test(text.slice(-64));
}
// A DXF cut short (no EOF group at its end; its text form) reads as far as it goes:
// up to its last whole record, else, where the reader cannot stop inside that
// section, up to the end of its last whole section.
function readCutDxf(DxfParser, text) {
  const lines = text.split('\n');
  let end = lines.length - (lines.length % 2);
  while (end >= 2 && lines[end - 2].trim() !== '0') end -= 2;
  try {
    return new DxfParser().parseSync(lines.slice(0, Math.max(0, end - 2)).join('\n') + '\n');
  } catch {
    const last = [...text.matchAll(/(^|\n)[ \t]*0\r?\n[ \t]*ENDSEC[ \t]*\r?\n/g)].pop();
    return new DxfParser().parseSync((last ? text.slice(0, last.index + last[0].length) : '') + '  0\nEOF\n');
  }
}

// A binary DXF as the text form, for the extras above: group codes of two bytes
// (one from R12 back), values typed by their code.
function binaryDxfText(bytes) {
  const head = bytes.subarray(0, 1024).toString('latin1');
  const ver = /\$ACADVER\x00[\s\S]{0,3}?(AC\d{4})/.exec(head)?.[1] ?? 'AC1009';
  const page = /\$DWGCODEPAGE\x00[\s\S]{0,3}?([A-Za-z]\w*)\x00/.exec(head)?.[1]?.toUpperCase() ?? '';
  const decoder = new TextDecoder(encodingOf(ver, page));
  const r12 = ver <= 'AC1009';
  const out = [];
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  const within = (c, a, b) => c >= a && c <= b;
  let at = 22;
  try {
    while (at < bytes.length) {
      let code;
      if (r12) { code = bytes[at]; at++; if (code === 255) { code = dv.getUint16(at, true); at += 2; } }
      else { code = dv.getUint16(at, true); at += 2; }
      let v;
      if (within(code, 310, 319) || code === 1004) { const n = bytes[at]; at += 1 + n; v = ''; }
      else if (within(code, 60, 79) || within(code, 170, 179) || within(code, 270, 289) || within(code, 370, 389) ||
               within(code, 400, 409) || within(code, 1060, 1070)) { v = dv.getInt16(at, true); at += 2; }
      else if (within(code, 10, 59) || within(code, 110, 149) || within(code, 210, 239) || within(code, 460, 469) ||
               within(code, 1010, 1059)) { v = dv.getFloat64(at, true); at += 8; }
      else if (within(code, 90, 99) || within(code, 420, 459) || code === 1071) { v = dv.getInt32(at, true); at += 4; }
      else if (within(code, 160, 169)) { v = dv.getBigInt64(at, true); at += 8; }
      else if (within(code, 290, 299)) { v = bytes[at]; at += 1; }
      else {
        let z = bytes.indexOf(0, at);
        if (z < 0) z = bytes.length;
        v = decoder.decode(bytes.subarray(at, z)).replace(/[\r\n]/g, ' ');
        at = z + 1;
      }
      out.push(String(code), String(v));
    }
  } catch { /* a cut file: what was read */ }
  return '\n' + out.join('\n') + '\n';
}

// ---- the plentiful simple entities of the ENTITIES section, read here as the
// DXF reader would give them (its member names), the rest left to it: its
// general reader spends most of a large drawing's opening time.
const FAST_TYPES = new Set(['LINE', 'CIRCLE', 'ARC', 'POINT', 'LWPOLYLINE']);
function fastEntity(type, text, from, to) {
  const e = { type, [PLAIN]: true };
  const pt = {};
  let vertices = null, v = null, nest = 0;
  for (let at = from; at < to;) {
    const a = text.indexOf('\n', at);
    const b = text.indexOf('\n', a + 1);
    const code = +text.slice(at, a);
    let val = text.slice(a + 1, b < 0 || b > to ? to : b);
    if (val.endsWith('\r')) val = val.slice(0, -1);
    at = b < 0 || b > to ? to : b + 1;
    if (code === 102) { nest += val.startsWith('{') ? 1 : -1; continue; }
    if (nest > 0 || code >= 1000) continue;  // extension dictionaries and extended data: not needed
    if (type === 'LWPOLYLINE') {
      if (code === 10) { v = { x: +val }; (vertices ??= []).push(v); continue; }
      if (v && (code === 20 || code === 40 || code === 41 || code === 42 || code === 91)) {
        v[code === 20 ? 'y' : code === 40 ? 'startWidth' : code === 41 ? 'endWidth' : code === 42 ? 'bulge' : 'id'] = +val;
        continue;
      }
    }
    if (code >= 10 && code < 40 && code % 10 <= 1) {
      (pt[code % 10 === 0 ? 'p0' : 'p1'] ??= {})['xyz'[Math.floor(code / 10) - 1]] = +val;
      continue;
    }
    if (code === 210 || code === 220 || code === 230) { (pt.ex ??= {})['xyz'[(code - 210) / 10]] = +val; continue; }
    switch (code) {
      case 5: e.handle = val; break;
      case 330: e.ownerBlockRecordSoftId = val; break;
      case 8: e.layer = val; break;
      case 6: e.lineType = val; break;
      case 62: e.colorIndex = +val; break;
      case 420: e.color = +val; break;
      case 430: e.colorName = val; break;
      case 370: e.lineweight = +val; break;
      case 48: e.lineTypeScale = +val; break;
      case 60: e.isVisible = !!+val; break;
      case 67: e.isInPaperSpace = !!+val; break;
      case 440: e.transparency = +val; break;
      case 39: e.thickness = +val; break;
      case 40: if (type === 'CIRCLE' || type === 'ARC') e.radius = +val; break;
      case 50: if (type === 'ARC') e.startAngle = +val; break;
      case 51: if (type === 'ARC') e.endAngle = +val; break;
      case 43: if (type === 'LWPOLYLINE') e.constantWidth = +val; break;
      case 38: if (type === 'LWPOLYLINE') e.elevation = +val; break;
      case 70: if (type === 'LWPOLYLINE') e.flag = +val; break;
      case 90: if (type === 'LWPOLYLINE') e.numberOfVertices = +val; break;
    }
  }
  // what the replacer would have mended: numbers that are none, overlong strings
  for (const k in e) {
    if (typeof e[k] === 'number' && !Number.isFinite(e[k])) e[k] = 0;
    else if (typeof e[k] === 'string' && e[k].length > maxText) { bounds.textsCut++; e[k] = e[k].slice(0, maxText).toWellFormed(); }
  }
  for (const q of [pt.p0, pt.p1, pt.ex, ...(vertices ?? [])])
    for (const k in q ?? {}) if (!Number.isFinite(q[k])) q[k] = 0;
  const p3 = q => ({ x: q.x ?? 0, y: q.y ?? 0, z: q.z ?? 0 });
  if (pt.ex) e.extrusionDirection = p3(pt.ex);
  if (type === 'LINE') { e.startPoint = p3(pt.p0 ?? {}); e.endPoint = p3(pt.p1 ?? {}); }
  else if (type === 'CIRCLE' || type === 'ARC') e.center = p3(pt.p0 ?? {});
  else if (type === 'POINT') e.position = p3(pt.p0 ?? {});
  else if (type === 'LWPOLYLINE') { e.flag ??= 0; e.vertices = vertices ?? []; }
  return e;
}
// The ENTITIES section split: the simple entities read, the others' text kept
// for the DXF reader; null when the section is not found.
function splitEntities(text) {
  const head = /\n[ \t]*0\r?\nSECTION\r?\n[ \t]*2\r?\nENTITIES\r?\n/.exec(text);
  if (!head) return null;
  const start = head.index + head[0].length;
  const tail = /\n[ \t]*0\r?\nENDSEC\r?\n/g;
  tail.lastIndex = start - 1;
  const tm = tail.exec(text);
  const end = tm ? tm.index + 1 : text.length;
  const items = [], kept = [];
  let at = start;
  while (at < end) {
    // at: the "0" line opening an entity
    const a = text.indexOf('\n', at);
    if (a < 0 || a >= end) break;
    const b = text.indexOf('\n', a + 1);
    let type = text.slice(a + 1, b < 0 ? end : b);
    if (type.endsWith('\r')) type = type.slice(0, -1);
    const body = b < 0 ? end : b + 1;
    // the next "0" line
    let next = body, handle;
    for (;;) {
      if (next >= end) { next = end; break; }
      const c = text.indexOf('\n', next);
      if (c < 0 || c >= end) { next = end; break; }
      const code = +text.slice(next, c);
      if (code === 0) break;
      const d = text.indexOf('\n', c + 1);
      if (code === 5 && handle === undefined) handle = text.slice(c + 1, d < 0 ? end : d).trim();
      next = d < 0 ? end : d + 1;
    }
    if (FAST_TYPES.has(type)) items.push(fastEntity(type, text, body, next));
    else { kept.push(text.slice(at, next)); items.push({ keptHandle: handle ?? null, type }); }
    at = next;
  }
  return { reduced: text.slice(0, start) + kept.join('') + text.slice(end), items };
}
// The DXF reader's entities put back among the simple ones in drawing order:
// by handle, else (a drawing without handles) in their own order after them.
function mergeEntities(items, parsed) {
  const byHandle = new Map();
  let handles = true;
  for (const it of items) if (it.keptHandle === null) { handles = false; break; }
  if (!handles) return [...items.filter(it => !('keptHandle' in it)), ...parsed];
  for (const e of parsed) if (e.handle !== undefined && !byHandle.has(e.handle)) byHandle.set(e.handle, e);
  const used = new Set(), out = [];
  for (const it of items) {
    if (!('keptHandle' in it)) { out.push(it); continue; }
    const e = byHandle.get(it.keptHandle);
    if (e) { out.push(e); used.add(e); }
  }
  for (const e of parsed) if (!used.has(e)) out.push(e);
  return out;
}

async function readDxf(bytes, binary) {
  const { DxfParser } = await import('@mlightcad/dxf-json');
  let dxf, extras = null;
  try {
    if (binary) {
      const text = binaryDxfText(bytes);
      try {
        dxf = new DxfParser().parseBuffer(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length));
      } catch (e) {
        if (binaryDxfEnded(bytes)) throw e;
        dxf = readCutDxf(DxfParser, text.replace(/^\n/, ''));
      }
      extras = dxfExtras(text);
    } else {
      const text = traceAsSolid(new TextDecoder(dxfEncoding(bytes)).decode(bytes));
      extras = dxfExtras(text);
      try {
        const split = fastRead ? splitEntities(text) : null;
        dxf = new DxfParser().parseSync(split ? split.reduced : text);
        if (split && dxf) dxf.entities = mergeEntities(split.items, dxf.entities ?? []);
      } catch (e) {
        if (textDxfEnded(text)) throw e;
        dxf = readCutDxf(DxfParser, text);
      }
    }
  } catch (e) { throw new Unreadable('DXF 文件已损坏，无法读取', readerMessage(e)); }
  if (!dxf || !dxf.entities) throw new Unreadable('DXF 文件中没有图形，无法读取');
  const xrefs = Object.values(dxf.blocks ?? {}).filter(b => (b.type ?? 0) & 4).map(b => String(b.xrefPath ?? ''));
  return { db: dxfToDb(dxf, extras), version: dxf.header?.$ACADVER ?? '', xrefs };
}

// DXF lists an insertion's attributes as ATTRIB entities right after it (the DXF reader
// gives them the owner of the INSERT, not the INSERT); the DWG reader carries them in the
// INSERT's attribs. Top-level ones stay listed to be counted.
function attachAttribs(list) {
  let last = null;
  for (const e of list) {
    if (e.type === 'INSERT') last = e;
    else if (e.type === 'ATTRIB' && last) (last.attribs ??= []).push({ ...e, colorIndex: e.colorIndex ?? 256 });
    else last = null;
  }
  return list.filter(e => e.type !== 'ATTRIB');
}

// dxf-json keeps blocks by name and tables by name; shape it like the DWG reader's.
function dxfToDb(dxf, extras) {
  const t = dxf.tables ?? {};
  const entries = x => x?.entries ?? (x ? Object.values(x.layers ?? x.styles ?? x.ltypes ?? x) : []);
  const blocks = Object.values(dxf.blocks ?? {}).map(b => ({
    handle: b.handle ?? b.name, record: b.ownerHandle, name: b.name, basePoint: b.position ?? b.basePoint ?? { x: 0, y: 0 },
    entities: b.entities ?? [], layout: '' }));
  // a DXF of only an ENTITIES section has no block records: its model space is still there
  if (!blocks.some(b => /^\*model_space$/i.test(b.name)))
    blocks.unshift({ handle: '*Model_Space', name: '*Model_Space', basePoint: { x: 0, y: 0 }, entities: [], layout: '' });
  const byName = new Map(blocks.map(b => [b.name.toLowerCase(), b.handle]));
  const ms = byName.get('*model_space') ?? '*Model_Space';
  const ps = byName.get('*paper_space') ?? '*Paper_Space';
  const layers = entries(t.LAYER).map(l => ({ ...l, ...(extras?.layerLines.get(l.name) ?? {}),
    color: extras?.layers.get(l.name) ?? l.trueColor ?? -1, colorIndex: l.colorIndex ?? l.colorNumber ?? 7,
    trueColorGiven: extras?.layers.has(l.name) || l.trueColor !== undefined,
    frozen: !!((l.standardFlag ?? l.flag ?? 0) & 1), off: (l.colorIndex ?? 0) < 0 }));
  if (extras?.mtext.size)
    for (const e of [...(dxf.entities ?? []), ...blocks.flatMap(b => b.entities)]) {
      const m = e.type === 'MTEXT' && extras.mtext.get(e.handle);
      if (m) { e.extentsWidth = m.w; e.extentsHeight = m.h; if (m.columns) e.columns = m.columns; }
    }
  if (extras?.embedded.size)
    for (const e of [...(dxf.entities ?? []), ...blocks.flatMap(b => b.entities)]) {
      const m = e.type === 'ATTRIB' && extras.embedded.get(e.handle);
      if (m) e.mtext = m;
    }
  if (extras?.mleader.size)
    for (const e of [...(dxf.entities ?? []), ...blocks.flatMap(b => b.entities)]) {
      const m = e.type === 'MULTILEADER' && extras.mleader.get(e.handle);
      if (m?.textHeight !== undefined) e.textHeight = m.textHeight;
      if (m?.textAttachmentDirection !== undefined) e.textAttachmentDirection = m.textAttachmentDirection;
    }
  for (const e of [...(dxf.entities ?? []), ...blocks.flatMap(b => b.entities)]) {
    const w = e.type === 'WIPEOUT' && extras?.wipeouts.get(e.handle);
    if (w && !(Array.isArray(e.clippingBoundaryPath) && e.clippingBoundaryPath.length >= 2)) {
      e.clippingBoundaryPath = w.path;
      e.clippingBoundaryType = w.type;
    }
    if (e.type === 'IMAGE' && extras?.imageFiles.has(e.imageDefHandle)) e.imageFile = extras.imageFiles.get(e.imageDefHandle);
  }
  // the DXF reader gives 60 (1: invisible) as isVisible: turned the right way
  for (const e of [...(dxf.entities ?? []), ...blocks.flatMap(b => b.entities)])
    if (typeof e.isVisible === 'boolean') e.isVisible = !e.isVisible;
  for (const b of blocks) b.entities = attachAttribs(b.entities);
  attachAttribs(dxf.entities ?? []);
  const entities = (dxf.entities ?? []).map(e => ({ ...e, colorIndex: e.colorIndex ?? (typeof e.color === 'number' ? TRUE_COLOR : 256),
    ownerBlockRecordSoftId: (e.inPaperSpace || e.isInPaperSpace) ? ps : ms }));
  for (const st of dxf.objects?.byName?.MLINESTYLE ?? []) {
    if (st.handle !== undefined) mlineStyles.set(String(st.handle), st);
    if (st.styleName) mlineStyles.set(String(st.styleName).toUpperCase(), st);
  }
  for (const st of dxf.objects?.byName?.MLEADERSTYLE ?? [])
    if (st.textHeight > 0) mleaderStyles.set(st.handle, st.textHeight);
  return { classes: (dxf.classes ?? []).map(c => ({ dxfName: c.name ?? '', cppClassName: c.cppClassName ?? '', appName: c.appName ?? '' })),
           tables: { LAYER: { entries: layers }, STYLE: { entries: entries(t.STYLE) }, LTYPE: { entries: entries(t.LTYPE) },
                     DIMSTYLE: { entries: entries(t.DIMSTYLE) },
                     BLOCK_RECORD: { entries: blocks } },
           objects: { LAYOUT: [] }, header: dxf.header ?? {}, entities };
}

try {
  if (!file) throw new Unreadable('没有指定要读取的文件');
  let bytes;
  try { bytes = readFileSync(file); } catch (e) { throw new Unreadable(FILE_ERRORS[e.code] ?? '文件无法读取', e.code); }
  if (bytes.length === 0) throw new Unreadable('文件为空（0 字节）');
  const kind = kindOf(bytes, file);
  const { db, version, xrefs } = kind === 'dwg' ? await readDwg(bytes) : await readDxf(bytes, kind === 'dxfb');
  missingReferences = [...new Set(xrefs.filter(x => !referenceReadable(x, referencesOf ?? file)))];
  if (missingReferences.length) flags |= 8;
  angleInRadians = kind === 'dwg';
  dwgVersion = kind === 'dwg' ? version : '';
  dwgExtentsSwapped = kind === 'dwg' && version >= 'AC1032';
  if (!db || !Array.isArray(db.entities)) throw new Unreadable('文件中没有图纸数据');
  emitDatabase(db, kind, version);
  if (readerErrorBits) finish('warnings', 2, 'reader error bits ' + readerErrorBits, readerErrorBits);
  finish('ok', 0, '', 0);
} catch (e) {
  pending = []; pendingLen = 0;
  if (e instanceof Unreadable) finish('unreadable', 3, e.message, 1, e.detail);
  finish('internal', 4, String(e?.stack ?? e).slice(0, 2000), 1);
}
