// A label with the searched text marked. Model strings are only ever text nodes here.

export function highlightParts(label: string, needle: string): { text: string; hit: boolean }[] {
  const n = needle.trim().toLowerCase();
  if (n === '' || n.startsWith('#')) return [{ text: label, hit: false }];
  const lower = label.toLowerCase();
  const out: { text: string; hit: boolean }[] = [];
  let at = 0;
  for (;;) {
    const found = lower.indexOf(n, at);
    if (found < 0) break;
    if (found > at) out.push({ text: label.slice(at, found), hit: false });
    out.push({ text: label.slice(found, found + n.length), hit: true });
    at = found + n.length;
  }
  if (at < label.length) out.push({ text: label.slice(at), hit: false });
  return out;
}

export function Highlight(props: { label: string; needle: string }) {
  return (
    <>
      {highlightParts(props.label, props.needle).map((p, i) =>
        p.hit ? (
          <mark key={i} class="tree-hit">
            {p.text}
          </mark>
        ) : (
          p.text
        ),
      )}
    </>
  );
}
