import { describe, expect, test, vi } from 'vitest';
import {
  FederationRegistry,
  OVERLAY_RESERVE,
  SAFE_ID_LIMIT,
} from '../src/data/federation_registry';
import { RelationshipType } from '../src/data/model_store';
import { RelationshipGraphBuilder, relationshipName } from '../src/data/relationship_graph';

const A = RelationshipType.Aggregates;
const C = RelationshipType.ContainsElements;

describe('the relationship graph', () => {
  test('stores a repeated edge once, with the repeating relationships beside it', () => {
    const b = new RelationshipGraphBuilder();
    b.addEdge(9, 3, C, 100);
    b.addEdge(9, 2, C, 101);
    b.addEdge(9, 3, C, 102);
    b.addEdge(9, 3, A, 103);
    b.addEdge(9, 3, C, 104);
    b.addEdge(1, 3, A, 105);
    const g = b.build();
    expect(b.edgeCount).toBe(4);
    // Declaration order within a source, whatever the target ids.
    expect(g.forward.getEdges(9)).toEqual([
      { target: 3, type: C, relationshipId: 100, shadowedRelationshipIds: [102, 104] },
      { target: 2, type: C, relationshipId: 101 },
      { target: 3, type: A, relationshipId: 103 },
    ]);
    expect(g.inverse.getEdges(3, C)).toEqual([
      { target: 9, type: C, relationshipId: 100, shadowedRelationshipIds: [102, 104] },
    ]);
    expect(g.inverse.getTargets(3)).toEqual([9, 9, 1]);
    expect(g.getRelated(3, A, 'inverse')).toEqual([9, 1]);
    expect(g.getRelated(9, C, 'forward')).toEqual([3, 2]);
    expect([g.forward.hasAnyEdges(9), g.forward.hasAnyEdges(3), g.inverse.hasAnyEdges(3)]).toEqual([
      true,
      false,
      true,
    ]);
    expect([g.hasRelationship(9, 2), g.hasRelationship(9, 2, A), g.hasRelationship(2, 9)]).toEqual([
      true,
      false,
      false,
    ]);
    expect(g.getRelationshipsBetween(9, 3)).toEqual([
      { relationshipId: 100, type: C, typeName: 'IfcRelContainedInSpatialStructure' },
      { relationshipId: 102, type: C, typeName: 'IfcRelContainedInSpatialStructure' },
      { relationshipId: 104, type: C, typeName: 'IfcRelContainedInSpatialStructure' },
      { relationshipId: 103, type: A, typeName: 'IfcRelAggregates' },
    ]);
    expect(g.forward.getEdges(12345)).toEqual([]);
  });

  test.each([
    [RelationshipType.Nests, 'IfcRelNests'],
    [RelationshipType.InterferesElements, 'IfcRelInterferesElements'],
    [RelationshipType.SpaceBoundary1stLevel, 'IfcRelSpaceBoundary1stLevel'],
    [RelationshipType.DefinesByType, 'IfcRelDefinesByType'],
    [99, 'Unknown'],
  ])('kind %i is %s', (kind, name) => {
    expect(relationshipName(kind)).toBe(name);
  });
});

describe('global ids', () => {
  test('gives each model a range after the previous one and resolves ids back', () => {
    const r = new FederationRegistry();
    const changes = vi.fn();
    r.addListener(changes);
    expect(r.registerModel('a', 500)).toBe(0);
    const second = 500 + OVERLAY_RESERVE + 1;
    expect(r.registerModel('b', 20)).toBe(second);
    expect(changes).toHaveBeenCalledTimes(2);
    expect(r.toGlobalId('b', 12)).toBe(second + 12);
    expect(r.fromGlobalId(second + 12)).toEqual({ modelId: 'b', expressId: 12 });
    expect(r.fromGlobalId(40)).toEqual({ modelId: 'a', expressId: 40 });
    // Inside a's range but past its ids: an overlay id not yet published.
    expect(r.fromGlobalId(501)).toBeNull();
    expect(r.modelOfRange(501)).toBe('a');
    expect(r.fromGlobalId(second + 20 + OVERLAY_RESERVE + 1)).toBeNull();
    expect(() => r.toGlobalId('a', 501)).toThrow(
      '[FederationRegistry] Local ID 501 is not published for model a',
    );
  });

  test('publishes overlay ids only right after the published ones, inside the range', () => {
    const r = new FederationRegistry();
    r.registerModel('a', 10);
    expect(r.publishOverlayIds('a', 13, 14)).toBe(false);
    expect(r.publishOverlayIds('a', 11, 12)).toBe(true);
    expect(r.fromGlobalId(12)).toEqual({ modelId: 'a', expressId: 12 });
    expect(r.toGlobalId('a', 12)).toBe(12);
    expect(r.publishOverlayIds('a', 13, 10 + OVERLAY_RESERVE + 1)).toBe(false);
    expect(r.publishOverlayIds('a', 13, 10 + OVERLAY_RESERVE)).toBe(true);
  });

  test('a second registration keeps the first offset and warns', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const r = new FederationRegistry();
    r.registerModel('a', 5);
    const offset = r.registerModel('b', 7);
    expect(r.registerModel('b', 900)).toBe(offset);
    expect(warn).toHaveBeenCalledWith(
      `[FederationRegistry] Model b already registered with offset ${offset}`,
    );
  });

  test('refuses a model whose range would pass the safe limit', () => {
    const r = new FederationRegistry();
    const first = SAFE_ID_LIMIT - 2 * OVERLAY_RESERVE - 10;
    r.registerModel('big', first);
    const next = first + OVERLAY_RESERVE + 1;
    expect(() => r.registerModel('more', OVERLAY_RESERVE)).toThrow(
      '[FederationRegistry] Cannot register model: would exceed safe ID limit. ' +
        `Current offset: ${next}, model max express id: ${OVERLAY_RESERVE}`,
    );
    // Exactly up to the limit still fits.
    expect(r.registerModel('fits', SAFE_ID_LIMIT - next - OVERLAY_RESERVE)).toBe(next);
    expect(r.getRange('fits')?.lastId).toBe(SAFE_ID_LIMIT);
  });

  test('forgets models, and a cleared registry starts at zero again', () => {
    const r = new FederationRegistry();
    r.registerModel('a', 5);
    const b = r.registerModel('b', 5);
    r.unregisterModel('a');
    expect(r.fromGlobalId(3)).toBeNull();
    expect(r.fromGlobalId(b + 3)).toEqual({ modelId: 'b', expressId: 3 });
    r.clear();
    expect(r.models()).toEqual([]);
    expect(r.registerModel('c', 1)).toBe(0);
  });
});
