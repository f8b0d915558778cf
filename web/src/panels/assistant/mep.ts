// The distribution network as the MEP tools read it: an element's ports (nested in IFC4, related
// to it in IFC2X3), each port's partner through IfcRelConnectsPorts, and the flow direction a
// port declares. A port with no partner is an open end.

import { RelationshipType as R, type ModelStore } from '../../data/model_store';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { brief, type PageData } from './element_data';
import type { ToolResult } from './executor';
import type { Json } from './schema';

export const MEP_LIMIT = 40;
export const NO_PORTS =
  'This element has no distribution ports, or the model carries no port topology at all (nothing is connected through IfcDistributionPort).';
export const UNDIRECTED =
  'The ports here carry no usable FlowDirection, so the connections are undirected — downstream and upstream cover the same set.';

type Flow = 'down' | 'up' | 'undirected';

function isPort(store: ModelStore, id: number): boolean {
  const type = store.entities.getTypeName(id).toUpperCase();
  return type === 'IFCDISTRIBUTIONPORT' || type === 'IFCPORT' || type === 'IFCFLOWPORT';
}

function portsOf(store: ModelStore, local: number): number[] {
  const nested = store.relationships.forward
    .getTargets(local, R.Nests)
    .filter((p) => isPort(store, p));
  const related = store.relationships.inverse.getTargets(local, R.ConnectsPortToElement);
  return [...new Set([...nested, ...related])];
}

function ownerOf(store: ModelStore, port: number): number | null {
  return (
    store.relationships.forward.getTargets(port, R.ConnectsPortToElement)[0] ??
    store.relationships.inverse.getTargets(port, R.Nests)[0] ??
    null
  );
}

function partnersOf(store: ModelStore, port: number): number[] {
  return [
    ...store.relationships.forward.getTargets(port, R.ConnectsPorts),
    ...store.relationships.inverse.getTargets(port, R.ConnectsPorts),
  ];
}

/** "SOURCE", "SINK" or "" from the port's FlowDirection. */
function directionOf(store: ModelStore, port: number): string {
  const attrs = store.getEntity(port)?.attributes ?? [];
  for (const v of [attrs[7], attrs[8]]) {
    const text = typeof v === 'string' ? v.replace(/\./g, '').toUpperCase() : '';
    if (text === 'SOURCE' || text === 'SINK') return text;
  }
  return '';
}

interface Link {
  to: number;
  flow: Flow;
}

/** The elements one element reaches through its ports, and its ports without a partner. */
function linksOf(store: ModelStore, local: number): { links: Link[]; open: number } {
  const links: Link[] = [];
  let open = 0;
  for (const port of portsOf(store, local)) {
    const partners = partnersOf(store, port);
    if (partners.length === 0) open++;
    const own = directionOf(store, port);
    for (const partner of partners) {
      const to = ownerOf(store, partner);
      if (to === null || to === local) continue;
      const theirs = directionOf(store, partner);
      const flow: Flow =
        own === 'SOURCE' || theirs === 'SINK'
          ? 'down'
          : own === 'SINK' || theirs === 'SOURCE'
            ? 'up'
            : 'undirected';
      links.push({ to, flow });
    }
  }
  return { links, open };
}

function reach(store: ModelStore, start: number, follow: (l: Link) => boolean): Set<number> {
  const seen = new Set<number>([start]);
  const stack = [start];
  while (stack.length > 0) {
    const next = stack.pop()!;
    for (const link of linksOf(store, next).links)
      if (follow(link) && !seen.has(link.to)) {
        seen.add(link.to);
        stack.push(link.to);
      }
  }
  seen.delete(start);
  return seen;
}

function hitOf(data: PageData, id: number): { model: PageModel; store: ModelStore } | null {
  if (!brief(data, id)) return null;
  for (const model of data.models())
    if (id >= model.offset && id <= model.offset + model.maxExpressId) {
      const store = modelStoreOf(model.store);
      return store ? { model, store } : null;
    }
  return null;
}

export function mepConnections(data: PageData, id: number): ToolResult {
  const hit = hitOf(data, id);
  if (!hit) return { error: 'No element with that id.' };
  const { model, store } = hit;
  const local = id - model.offset;
  const own = brief(data, id)!;
  if (portsOf(store, local).length === 0) return { id, connected: [], note: NO_PORTS };
  const { links, open } = linksOf(store, local);
  const connected: Json[] = [];
  const listed = new Set<number>();
  for (const link of links) {
    if (connected.length >= MEP_LIMIT || listed.has(link.to)) continue;
    listed.add(link.to);
    const b = brief(data, link.to + model.offset);
    connected.push({
      id: link.to + model.offset,
      type: b?.type ?? '',
      name: b?.name ?? '',
      flow: link.flow,
    });
  }
  const network = reach(store, local, () => true);
  const directed = [...network, local].some((e) =>
    linksOf(store, e).links.some((l) => l.flow !== 'undirected'),
  );
  const down = directed ? reach(store, local, (l) => l.flow !== 'up') : network;
  const up = directed ? reach(store, local, (l) => l.flow !== 'down') : network;
  let networkOpen = open;
  for (const e of network) networkOpen += linksOf(store, e).open;
  const reply: ToolResult = {
    id,
    ifcType: own.type,
    connected,
    networkSize: network.size,
    downstreamCount: down.size,
    upstreamCount: up.size,
    openPorts: open,
    networkOpenPorts: networkOpen,
  };
  if (!directed) reply.note = UNDIRECTED;
  return reply;
}

export function mepOpenEnds(data: PageData): ToolResult {
  const ends: { id: number; type: string; name: string; openPorts: number }[] = [];
  for (const model of data.models()) {
    const store = modelStoreOf(model.store);
    if (!store) continue;
    const owners = new Set<number>();
    for (const type of ['IFCDISTRIBUTIONPORT', 'IFCFLOWPORT'])
      for (const port of store.getEntitiesByType(type)) {
        const owner = ownerOf(store, port);
        if (owner !== null) owners.add(owner);
      }
    for (const owner of owners) {
      const open = linksOf(store, owner).open;
      const b = open > 0 ? brief(data, owner + model.offset) : null;
      if (b) ends.push({ id: b.id, type: b.type, name: b.name, openPorts: open });
    }
  }
  if (ends.length === 0)
    return { openEnds: [], note: 'Every port in the loaded model(s) has a partner.' };
  ends.sort((a, b) => b.openPorts - a.openPorts || a.id - b.id);
  const reply: ToolResult = { openEnds: ends.slice(0, MEP_LIMIT), total: ends.length };
  if (ends.length > MEP_LIMIT) reply.truncated = true;
  return reply;
}
