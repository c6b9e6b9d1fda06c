// cadread: reads one DWG, DWT or DXF drawing and writes it to stdout as NDJSON
// records (schema in SCHEMA.md). Usage: node cadread.mjs FILE [--max-entities N] [--no-output]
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

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
let file = null, maxEntities = 2000000, noOutput = false;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--max-entities') maxEntities = Number(args[++i]);
  else if (args[i] === '--no-output') noOutput = true;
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
function replacer(_k, v) {
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'string') return v.toWellFormed();
  if (typeof v === 'number' && !Number.isFinite(v)) return 0;
  return v;
}
// Flag bits: 1 objects of the Tangent add-on (its classes), 8 missing or unreadable external references.
let flags = 0;
const counts = { entities: 0, blocks: 0, layers: 0, layouts: 0, blockEntities: 0 };
function emit(rec) {
  if (noOutput) return;
  const s = JSON.stringify(rec, replacer) + '\n';
  pending.push(s); pendingLen += s.length;
  if (pendingLen > 1 << 16) flush();
}
function finish(status, code, message, errors) {
  if (noOutput) noOutput = false;
  emit({ k: 'end', status, errors: errors ?? 0, message: message ?? '', flags, counts });
  flush();
  process.exit(code);
}
class Unreadable extends Error {}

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
function entityRgb(e) {
  if (typeof e.color === 'number' && e.color >= 0 && e.colorIndex !== 256 && e.colorIndex !== 0) return e.color & 0xffffff;
  return aciToRgb(e.colorIndex ?? 7);
}

// An external reference is found as given, beside the drawing, or by its file name
// beside the drawing; paths may be Windows ones.
function referenceReadable(ref, drawing) {
  const p = ref.replace(/\\/g, '/');
  if (!p) return false;
  const base = dirname(drawing);
  const tries = [isAbsolute(p) ? p : null, join(base, p), join(base, basename(p))];
  for (const t of tries) {
    if (!t) continue;
    try { if (statSync(t).isFile()) { accessSync(t, fsConstants.R_OK); return true; } } catch { }
  }
  return false;
}

function kindOf(bytes) {
  const head = bytes.subarray(0, 22).toString('latin1');
  if (/^AC10\d\d/.test(head)) return 'dwg';
  if (head.startsWith('AutoCAD Binary DXF')) return 'dxfb';
  return 'dxf';
}

// The DWG reader gives angles in radians, the DXF reader in degrees: records carry degrees.
const RAD = 180 / Math.PI;
function toDegrees(e) {
  for (const f of ['startAngle', 'endAngle', 'rotation', 'textRotation', 'rotationAngle'])
    if (typeof e[f] === 'number' && e.type !== 'ELLIPSE') e[f] *= RAD;
  if (e.text && typeof e.text === 'object' && typeof e.text.rotation === 'number') e.text = { ...e.text, rotation: e.text.rotation * RAD };
  for (const a of e.attribs ?? []) toDegrees(a);
  for (const p of e.boundaryPaths ?? [])
    for (const ed of p.edges ?? [])
      if (ed.type === 2) { ed.startAngle *= RAD; ed.endAngle *= RAD; }
}
// MLINE: each element line through its vertices, offset along the miter by the
// element's first parameter (the readers name the members differently).
function mlineLines(e) {
  const vs = e.vertices ?? e.segments ?? [];
  const lines = [];
  vs.forEach((v, i) => {
    const at = v.vertex ?? v.position ?? { x: 0, y: 0 }, m = v.miterDirection ?? { x: 0, y: 0 };
    (v.lines ?? v.elements ?? []).forEach((el, j) => {
      const d = (el.segmentParams ?? el.parameters ?? [0])[0] ?? 0;
      (lines[j] ??= [])[i] = { x: at.x + m.x * d, y: at.y + m.y * d };
    });
  });
  return lines.map(l => l.filter(Boolean));
}
let angleInRadians = false;
function emitEntity(e, owner) {
  if (++counts.entities > maxEntities) throw new Unreadable('entity cap exceeded');
  const { xdata, ...rest } = e;
  if (angleInRadians) toDegrees(rest);
  rest.k = 'entity';
  rest.owner = owner;
  rest.rgb = entityRgb(e);
  if (e.type === 'MLINE') { rest.lines = mlineLines(e); rest.closed = !!((e.flags ?? 0) & 2); }
  emit(rest);
}

function emitDatabase(db, format, version) {
  emit({ k: 'header', format, version: version ?? db.header?.ACADVER ?? '' });
  for (const c of db.classes ?? [])
    if (/^(TCH_|TDB)/i.test(c.dxfName ?? '')) flags |= 1;
  for (const l of db.tables?.LAYER?.entries ?? []) {
    counts.layers++;
    emit({ k: 'layer', name: l.name, rgb: (typeof l.color === 'number' && l.color >= 0) ? l.color & 0xffffff : aciToRgb(Math.abs(l.colorIndex ?? 7)),
           frozen: !!l.frozen, off: !!l.off || (l.colorIndex ?? 0) < 0, lineweight: l.lineweight ?? 0, lineType: l.lineType ?? '' });
  }
  for (const s of db.tables?.STYLE?.entries ?? [])
    emit({ k: 'style', name: s.name, font: s.font ?? '', bigFont: s.bigFont ?? '', height: s.fixedTextHeight ?? 0, width: s.widthFactor ?? 1 });
  for (const t of db.tables?.LTYPE?.entries ?? [])
    emit({ k: 'ltype', name: t.name, pattern: (t.pattern ?? []).map(p => p.elementLength ?? 0) });
  const layoutBlocks = new Set();
  for (const lo of db.objects?.LAYOUT ?? []) {
    counts.layouts++;
    layoutBlocks.add(lo.paperSpaceTableId);
    emit({ k: 'layout', name: lo.layoutName, tab: lo.tabOrder ?? 0, block: lo.paperSpaceTableId ?? '' });
  }
  const blocks = db.tables?.BLOCK_RECORD?.entries ?? [];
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

async function readDwg(bytes) {
  const { Dwg_File_Type, Dwg_Object_Type, LibreDwg } = await import('@mlightcad/libredwg-web');
  const lib = await LibreDwg.create(join(here, 'node_modules/@mlightcad/libredwg-web/wasm/'));
  let dwg;
  try { dwg = lib.dwg_read_data(bytes, Dwg_File_Type.DWG); }
  catch (e) { throw new Unreadable(String(e?.message ?? e)); }
  if (!dwg || readerErrorBits >= DWG_ERR_CRITICAL)
    throw new Unreadable('not a readable DWG file (reader error ' + readerErrorBits + ')');
  const db = lib.convert(dwg);
  // Block headers of external references (flag 4) with their paths.
  const xrefs = [];
  const n = lib.dwg_get_num_objects(dwg);
  for (let i = 0; i < n; i++) {
    const obj = lib.dwg_get_object(dwg, i);
    if (!obj || lib.dwg_object_get_fixedtype(obj) !== Dwg_Object_Type.DWG_TYPE_BLOCK_HEADER) continue;
    try {
      const tio = lib.dwg_object_to_object_tio(obj);
      if (tio && (lib.dwg_dynapi_entity_data(tio, 'flag') & 4))
        xrefs.push(String(lib.dwg_dynapi_entity_data(tio, 'xref_pname') ?? ''));
    } catch { /* a damaged header is no reference */ }
  }
  return { db, version: bytes.subarray(0, 6).toString('latin1'), xrefs };
}

async function readDxf(bytes) {
  const { DxfParser } = await import('@mlightcad/dxf-json');
  const parser = new DxfParser();
  let dxf;
  try { dxf = parser.parseBuffer(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length)); }
  catch (e) { throw new Unreadable(String(e?.message ?? e)); }
  if (!dxf || !dxf.entities) throw new Unreadable('not a readable DXF file');
  const xrefs = Object.values(dxf.blocks ?? {}).filter(b => (b.type ?? 0) & 4).map(b => String(b.xrefPath ?? ''));
  return { db: dxfToDb(dxf), version: dxf.header?.$ACADVER ?? '', xrefs };
}

// DXF lists an insertion's attributes as ATTRIB entities after it, owned by its handle;
// the DWG reader carries them in the INSERT's attribs. Top-level ones stay listed to be counted.
function attachAttribs(list) {
  let last = null;
  for (const e of list) {
    if (e.type === 'INSERT') last = e;
    else if (e.type === 'ATTRIB' && last && (e.ownerBlockRecordSoftId ?? last.handle) === last.handle)
      (last.attribs ??= []).push({ ...e, colorIndex: e.colorIndex ?? 256 });
  }
  return list.filter(e => e.type !== 'ATTRIB');
}

// dxf-json keeps blocks by name and tables by name; shape it like the DWG reader's.
function dxfToDb(dxf) {
  const t = dxf.tables ?? {};
  const entries = x => x?.entries ?? (x ? Object.values(x.layers ?? x.styles ?? x.ltypes ?? x) : []);
  const blocks = Object.values(dxf.blocks ?? {}).map(b => ({
    handle: b.handle ?? b.name, name: b.name, basePoint: b.position ?? b.basePoint ?? { x: 0, y: 0 }, entities: b.entities ?? [], layout: '' }));
  const byName = new Map(blocks.map(b => [b.name.toLowerCase(), b.handle]));
  const ms = byName.get('*model_space') ?? '*Model_Space';
  const ps = byName.get('*paper_space') ?? '*Paper_Space';
  const layers = entries(t.LAYER).map(l => ({ ...l, color: l.trueColor ?? -1, colorIndex: l.colorIndex ?? l.colorNumber ?? 7,
    frozen: !!((l.standardFlag ?? l.flag ?? 0) & 1), off: (l.colorIndex ?? 0) < 0 }));
  for (const b of blocks) b.entities = attachAttribs(b.entities);
  attachAttribs(dxf.entities ?? []);
  const entities = (dxf.entities ?? []).map(e => ({ ...e, colorIndex: e.colorIndex ?? 256,
    ownerBlockRecordSoftId: (e.inPaperSpace || e.isInPaperSpace) ? ps : ms }));
  return { tables: { LAYER: { entries: layers }, STYLE: { entries: entries(t.STYLE) }, LTYPE: { entries: [] },
                     BLOCK_RECORD: { entries: blocks } },
           objects: { LAYOUT: [] }, header: dxf.header ?? {}, entities };
}

try {
  if (!file) throw new Unreadable('no file given');
  let bytes;
  try { bytes = readFileSync(file); } catch (e) { throw new Unreadable('cannot read file: ' + e.code); }
  if (bytes.length === 0) throw new Unreadable('empty file');
  const kind = kindOf(bytes);
  const { db, version, xrefs } = kind === 'dwg' ? await readDwg(bytes) : await readDxf(bytes);
  if (xrefs.some(x => !referenceReadable(x, file))) flags |= 8;
  angleInRadians = kind === 'dwg';
  if (!db || !Array.isArray(db.entities)) throw new Unreadable('no drawing data');
  emitDatabase(db, kind, version);
  if (readerErrorBits) finish('warnings', 2, 'reader error bits ' + readerErrorBits, readerErrorBits);
  finish('ok', 0, '', 0);
} catch (e) {
  pending = []; pendingLen = 0;
  if (e instanceof Unreadable) finish('unreadable', 3, e.message, 1);
  finish('internal', 4, String(e?.stack ?? e).slice(0, 2000), 1);
}
