// Pairs of elements that never count as clashes: a host and its openings and what fills them,
// the parts of one aggregate, elements joined by path or element connections, and neighbours in a
// distribution network. Keys are length-prefixed so no model id or element key can forge another.

import { RelationshipType, type RelationshipGraph } from '../../data/model_store';

function lp(text: string): string {
  return `${text.length}:${text}`;
}

/** One side of an exclusion: the element's model id and key. */
export function sideKey(model: string, key: string): string {
  return lp(model) + lp(key);
}

/** The unordered pair key of two sides. */
export function exclusionKey(a: string, b: string): string {
  return a <= b ? lp(a) + lp(b) : lp(b) + lp(a);
}

function both(graph: RelationshipGraph, id: number, kind: number): number[] {
  return [...graph.getRelated(id, kind, 'forward'), ...graph.getRelated(id, kind, 'inverse')];
}

/** The express ids that never clash with `id`, by the model's relationships. */
export function excludedPartners(
  graph: RelationshipGraph,
  id: number,
  compositeClashes: boolean,
): Set<number> {
  const out = new Set<number>();
  // Openings of the element and the elements filling them, one level.
  for (const opening of graph.getRelated(id, RelationshipType.VoidsElement, 'forward')) {
    out.add(opening);
    for (const fill of graph.getRelated(opening, RelationshipType.FillsElement, 'forward'))
      out.add(fill);
  }
  // The same read from the filling side: the host of the opening it fills.
  for (const opening of graph.getRelated(id, RelationshipType.FillsElement, 'inverse')) {
    out.add(opening);
    for (const host of graph.getRelated(opening, RelationshipType.VoidsElement, 'inverse'))
      out.add(host);
  }
  if (!compositeClashes) {
    for (const whole of graph.getRelated(id, RelationshipType.Aggregates, 'inverse')) {
      out.add(whole);
      for (const part of graph.getRelated(whole, RelationshipType.Aggregates, 'forward'))
        out.add(part);
    }
    for (const part of graph.getRelated(id, RelationshipType.Aggregates, 'forward')) out.add(part);
  }
  for (const kind of [RelationshipType.ConnectsPathElements, RelationshipType.ConnectsElements])
    for (const other of both(graph, id, kind)) out.add(other);
  // Ports: nested under their owner, or tied to it by a port-to-element relation.
  const portsOf = (el: number): number[] => [
    ...graph.getRelated(el, RelationshipType.Nests, 'forward'),
    ...both(graph, el, RelationshipType.ConnectsPortToElement),
  ];
  const ownersOf = (port: number): number[] => [
    ...graph.getRelated(port, RelationshipType.Nests, 'inverse'),
    ...both(graph, port, RelationshipType.ConnectsPortToElement),
  ];
  for (const port of portsOf(id))
    for (const peer of both(graph, port, RelationshipType.ConnectsPorts))
      for (const owner of ownersOf(peer)) out.add(owner);
  out.delete(id);
  return out;
}
