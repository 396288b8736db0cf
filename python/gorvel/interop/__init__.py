"""Adapters into the tools the field already uses: one small module per peer, each an optional extra.

- `gorvel.interop.hcipy`: a region as an hcipy field generator, `Grid` ↔ hcipy ``CartesianGrid``
  (``pip install "gorvel[hcipy]"``);
- `gorvel.interop.poppy`: a region as a poppy analytic optical element (``gorvel[poppy]``);
- `gorvel.interop.prysm`: coverage on prysm's ``x, y`` coordinate arrays (``gorvel[prysm]``);
- `gorvel.interop.galsim`: a pupil image and its scale for ``galsim.Aperture`` (``gorvel[galsim]``).

Each only converts: it builds a gorvel target from the peer's own pixel
centres (a `Grid` when the grid reproduces them bit for bit, the explicit
`Pixels` record otherwise), calls `gorvel.coverage` and wraps the result in
the peer's type. Importing this package imports no peer; importing one of
its modules needs that peer.
"""

__all__: list[str] = []
