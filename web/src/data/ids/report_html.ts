// The self-contained HTML report: every text escaped, the data embedded as JSON that cannot end
// its script element, no outside resource, and one small script for search and filters.

import type { IdsReport, ReportContext } from './report';

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** JSON safe inside a script element. */
export function scriptJson(value: unknown): string {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

const STYLE = `
body{font-family:system-ui,sans-serif;margin:24px;color:#222;background:#fafafa}
h1{margin:0 0 4px}.meta{color:#666;font-size:13px}.note{color:#a15c00;font-weight:600}
.summary{display:flex;gap:16px;flex-wrap:wrap;margin:16px 0}.card{background:#fff;border:1px solid #ddd;border-radius:6px;padding:8px 12px}
.card b{display:block;font-size:20px}.bar{height:10px;background:#e33;border-radius:5px;overflow:hidden;max-width:480px}
.bar span{display:block;height:100%;background:#38c746}.controls{display:flex;gap:8px;align-items:center;margin:12px 0}
details{background:#fff;border:1px solid #ddd;border-radius:6px;margin:8px 0;padding:6px 10px}
summary{cursor:pointer;font-weight:600}.badge{display:inline-block;border-radius:4px;padding:0 6px;margin-right:6px;color:#fff;font-size:12px}
.pass{background:#2f9e44}.fail{background:#d9480f}.not_applicable{background:#868e96}
table{border-collapse:collapse;width:100%;font-size:13px;margin-top:6px}th,td{text-align:left;border-bottom:1px solid #eee;padding:3px 6px;vertical-align:top}
td.guid{font-family:monospace;cursor:pointer}tr.hidden{display:none}`;

const SCRIPT = `
(function(){
var data=JSON.parse(document.getElementById('ids-report-data').textContent);
var rows=Array.prototype.slice.call(document.querySelectorAll('tr[data-status]'));
var filter='all',count=document.getElementById('count'),search=document.getElementById('search');
function apply(){var q=search.value.trim().toLowerCase(),shown=0;
rows.forEach(function(r){var ok=(filter==='all'||r.getAttribute('data-status')===filter)&&(!q||r.getAttribute('data-search').indexOf(q)>=0);
r.className=ok?'':'hidden';if(ok)shown++;});
count.textContent=(q||filter!=='all')?shown+' of '+rows.length+' shown':data.total+' entities';}
search.addEventListener('input',apply);
Array.prototype.forEach.call(document.querySelectorAll('button[data-filter]'),function(b){
b.addEventListener('click',function(){filter=b.getAttribute('data-filter');apply();});});
Array.prototype.forEach.call(document.querySelectorAll('td.guid'),function(td){
td.addEventListener('click',function(){if(navigator.clipboard)navigator.clipboard.writeText(td.textContent);});});
apply();})();`;

export function reportHtml(report: IdsReport, ctx: ReportContext): string {
  const e = escapeHtml;
  const s = report.summary;
  const d = ctx.document;
  const rows = report.specs.reduce((n, spec) => n + spec.entities.length, 0);
  const meta = [
    d.description ? `<div class="meta">${e(d.description)}</div>` : '',
    d.author ? `<div class="meta">Author: ${e(d.author)}</div>` : '',
    d.fileName ? `<div class="meta">File: ${e(d.fileName)}</div>` : '',
    `<div class="meta">Generated: ${e(ctx.generatedAt.toISOString())}</div>`,
    ctx.includesUnsavedEdits ? '<div class="note">Includes unsaved edits</div>' : '',
  ].join('');
  const card = (label: string, value: number) =>
    `<div class="card"><b>${value}</b>${e(label)}</div>`;
  const specs = report.specs
    .map((spec) => {
      const body = spec.entities
        .map((x) => {
          const status = x.passed ? 'passed' : 'failed';
          const model = ctx.modelNames?.[x.modelId];
          const searchText = [x.name, x.ifcClass, x.guid, model ?? ''].join(' ').toLowerCase();
          const details = x.passed ? 'All requirements passed' : x.failures.map(e).join('<br>');
          return (
            `<tr data-status="${status}" data-search="${e(searchText)}">` +
            `<td>${x.passed ? 'Pass' : 'Fail'}</td><td>${e(x.ifcClass)}</td><td>${e(x.name)}</td>` +
            `<td class="guid" title="Click to copy">${e(x.guid)}</td><td>${x.expressId}${model ? ` (${e(model)})` : ''}</td><td>${details}</td></tr>`
          );
        })
        .join('');
      return (
        `<details${spec.status === 'fail' ? ' open' : ''}><summary><span class="badge ${e(spec.status)}">${e(spec.status.replace('_', ' '))}</span>${e(spec.name)}</summary>` +
        (spec.description ? `<p>${e(spec.description)}</p>` : '') +
        `<p class="meta">${spec.total} applicable, ${spec.passed} passed, ${spec.failed} failed. ${e(spec.cardinalityMessage)}</p>` +
        `<table><thead><tr><th>Status</th><th>IFC Class</th><th>Name</th><th>GlobalId (click to copy)</th><th>ID</th><th>Details</th></tr></thead><tbody>${body}</tbody></table></details>`
      );
    })
    .join('');
  const data = { title: d.title, summary: s, total: rows, models: ctx.modelNames ?? {} };
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>${e(d.title)} - IDS report</title><style>${STYLE}</style></head>
<body><h1>${e(d.title)}</h1>${meta}
<div class="bar" title="${s.passRate}%"><span style="width:${s.passRate}%"></span></div>
<div class="summary">${card('Specifications', s.totalSpecs)}${card('Specs Passed', s.passedSpecs)}${card('Specs Failed', s.totalSpecs - s.passedSpecs)}${card('Entities Checked', s.totalEntities)}${card('Passed', s.passedEntities)}${card('Failed', s.failedEntities)}</div>
<div class="controls"><input id="search" type="search" placeholder="Search by name, class, or GlobalId..."><button data-filter="all">All</button><button data-filter="failed">Failed Only</button><button data-filter="passed">Passed Only</button><span id="count">${rows} entities</span></div>
${specs}
<script type="application/json" id="ids-report-data">${scriptJson(data)}</script>
<script>${SCRIPT}</script>
</body></html>
`;
}
