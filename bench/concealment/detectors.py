"""Steganalysis detectors: three structural estimators of LSB replacement (Sample
Pairs Analysis, Weighted Stego, RS), SPAM features, an ensemble of Fisher linear
discriminants, and the detection error P_E.

Images are uint8 arrays, grey (H x W) or colour (H x W x 3); a colour image is read
channel by channel and the channels' statistics pooled."""
import numpy as np
from scipy import linalg


def _channels(image):
    image = np.asarray(image)
    if image.ndim == 2:
        return [image.astype(np.int32)]
    return [image[:, :, c].astype(np.int32) for c in range(image.shape[2])]


def _adjacent_pairs(channel):
    """Horizontally and vertically adjacent samples, as two flat arrays."""
    u = np.concatenate([channel[:, :-1].ravel(), channel[:-1, :].ravel()])
    v = np.concatenate([channel[:, 1:].ravel(), channel[1:, :].ravel()])
    return u, v


def _smaller_root(a, b, c):
    """The root of a x^2 + b x + c nearest zero; the vertex when none is real."""
    if abs(a) < 1e-12:
        return -c / b if b else 0.0
    disc = b * b - 4 * a * c
    if disc < 0:
        return -b / (2 * a)
    roots = ((-b + np.sqrt(disc)) / (2 * a), (-b - np.sqrt(disc)) / (2 * a))
    return min(roots, key=abs)


def spa(image):
    """Sample Pairs Analysis: the estimated fraction of samples whose least significant
    bit was replaced (about 0 for a cover, p after replacing a fraction p)."""
    x = y = z = w = n = 0
    for channel in _channels(image):
        u, v = _adjacent_pairs(channel)
        v_even = (v & 1) == 0
        x += np.count_nonzero(np.where(v_even, u < v, u > v))
        y += np.count_nonzero(np.where(v_even, u > v, u < v))
        z += np.count_nonzero(u == v)
        w += np.count_nonzero(((u >> 1) == (v >> 1)) & (u != v))
        n += u.size
    # Replacement moves pairs between X and Y in a way that their cover counts, equal
    # in natural images, no longer explain; the quadratic undoes it.
    return _smaller_root(0.5 * (w + z), 2 * x - n, y - x)


def weighted_stego(image):
    """Weighted Stego: a weighted mean of (s - flipped s) * (s - prediction), scaled to
    estimate the replaced fraction. Smooth areas, where the prediction is good, weigh
    more."""
    num = den = 0.0
    for channel in _channels(image):
        s = channel.astype(np.float64)
        centre = s[1:-1, 1:-1]
        neighbours = np.stack([s[:-2, 1:-1], s[2:, 1:-1], s[1:-1, :-2], s[1:-1, 2:]])
        prediction = neighbours.mean(axis=0)
        weight = 1.0 / (5.0 + neighbours.var(axis=0))
        flip_sign = 2.0 * (channel[1:-1, 1:-1] & 1) - 1.0
        num += np.sum(weight * flip_sign * (centre - prediction))
        den += np.sum(weight)
    return 2.0 * num / den


_RS_MASK = np.array([0, 1, 1, 0], bool)


def _rs_counts(channel):
    """Regular minus singular fractions for the mask and the negative mask."""
    groups = np.concatenate([channel[:, : channel.shape[1] // 4 * 4].reshape(-1, 4),
                             channel.T[:, : channel.shape[0] // 4 * 4].reshape(-1, 4)])

    def smoothness(g):
        return np.abs(np.diff(g, axis=1)).sum(axis=1)

    base = smoothness(groups)
    flipped = groups.copy()
    flipped[:, _RS_MASK] ^= 1
    shifted = groups.copy()
    shifted[:, _RS_MASK] = ((shifted[:, _RS_MASK] + 1) ^ 1) - 1
    f_pos, f_neg = smoothness(flipped), smoothness(shifted)
    return (np.count_nonzero(f_pos > base) - np.count_nonzero(f_pos < base),
            np.count_nonzero(f_neg > base) - np.count_nonzero(f_neg < base), groups.shape[0])


def rs(image):
    """RS analysis: estimates the replaced fraction from how regular and singular
    groups respond to flipping and to shifted flipping, before and after flipping every
    least significant bit."""
    d0 = dn0 = d1 = dn1 = count = 0
    for channel in _channels(image):
        a, b, n = _rs_counts(channel)
        c, d, _ = _rs_counts(channel ^ 1)
        d0, dn0, d1, dn1, count = d0 + a, dn0 + b, d1 + c, dn1 + d, count + n
    d0, dn0, d1, dn1 = (v / count for v in (d0, dn0, d1, dn1))
    z = _smaller_root(2 * (d1 + d0), dn0 - dn1 - d1 - 3 * d0, d0 - dn0)
    return z / (z - 0.5) if z != 0.5 else 1.0


STRUCTURAL = {"SPA": spa, "WS": weighted_stego, "RS": rs}

SPAM_T = 3
SPAM_FEATURES = 2 * (2 * SPAM_T + 1) ** 3


def _chain_counts(d, step):
    """Counts of (D_i, D_i+1, D_i+2) along a direction of the truncated differences d."""
    k = 2 * SPAM_T + 1
    if step == "row":
        a, b, c = d[:, :-2], d[:, 1:-1], d[:, 2:]
    else:
        a, b, c = d[:-2, :-2], d[1:-1, 1:-1], d[2:, 2:]
    index = ((a + SPAM_T) * k + (b + SPAM_T)) * k + (c + SPAM_T)
    return np.bincount(index.ravel(), minlength=k ** 3)


def spam(image):
    """SPAM features (second order, T = 3): the transition probabilities of the
    truncated differences of neighbouring samples, averaged over the four straight
    and the four diagonal directions; 686 values."""
    k = 2 * SPAM_T + 1
    straight = np.zeros((4, k ** 3))
    diagonal = np.zeros((4, k ** 3))
    for channel in _channels(image):
        views = (channel, channel[:, ::-1], channel.T, channel.T[:, ::-1])
        for i, view in enumerate(views):
            d = np.clip(view[:, :-1] - view[:, 1:], -SPAM_T, SPAM_T)
            straight[i] += _chain_counts(d, "row")
        views = (channel, channel[:, ::-1], channel[::-1, :], channel[::-1, ::-1])
        for i, view in enumerate(views):
            d = np.clip(view[:-1, :-1] - view[1:, 1:], -SPAM_T, SPAM_T)
            diagonal[i] += _chain_counts(d, "diag")

    def transitions(counts):
        counts = counts.reshape(4, k * k, k)
        totals = counts.sum(axis=2, keepdims=True)
        probs = np.divide(counts, totals, out=np.zeros_like(counts), where=totals > 0)
        return probs.reshape(4, -1).mean(axis=0)

    return np.concatenate([transitions(straight), transitions(diagonal)])


def error_at(cover_scores, stego_scores, threshold):
    """(P_FA + P_MD) / 2 when a score above the threshold is called stego."""
    p_fa = np.mean(np.asarray(cover_scores) > threshold)
    p_md = np.mean(np.asarray(stego_scores) <= threshold)
    return 0.5 * (p_fa + p_md)


def best_threshold(cover_scores, stego_scores):
    """The threshold that minimises (P_FA + P_MD) / 2 on these scores; between two
    thresholds as good, the midpoint of the gap."""
    cover_scores = np.asarray(cover_scores, float)
    stego_scores = np.asarray(stego_scores, float)
    values = np.unique(np.concatenate([cover_scores, stego_scores]))
    candidates = np.concatenate([[values[0] - 1.0], (values[:-1] + values[1:]) / 2])
    fa = 1.0 - np.searchsorted(np.sort(cover_scores), candidates, side="right") / cover_scores.size
    md = np.searchsorted(np.sort(stego_scores), candidates, side="right") / stego_scores.size
    return candidates[int(np.argmin(fa + md))]


def _fld(cover, stego, regulariser=1e-3):
    """A Fisher linear discriminant: its direction and the threshold that minimises the
    training error."""
    cover_mean, stego_mean = cover.mean(axis=0), stego.mean(axis=0)
    centred = np.concatenate([cover - cover_mean, stego - stego_mean])
    scatter = centred.T @ centred
    scatter += np.eye(scatter.shape[0]) * (regulariser * np.trace(scatter) / scatter.shape[0] + 1e-12)
    direction = linalg.cho_solve(linalg.cho_factor(scatter), stego_mean - cover_mean)
    return direction, best_threshold(cover @ direction, stego @ direction)


class Ensemble:
    """Fisher linear discriminants on random feature subsets and bootstrap samples of
    cover-stego pairs, combined by majority vote. The subset size is the one of a few
    with the least out-of-bag error, unless given."""

    SUBSPACES = (50, 150, 300)

    def __init__(self, learners=51, d_sub=None, seed=0):
        self.learners, self.d_sub = learners, d_sub
        self.rng = np.random.default_rng(seed)

    def _train(self, cover, stego, d_sub, learners):
        n, dim = cover.shape
        members, oob_votes, oob_seen = [], np.zeros((2, n)), np.zeros(n)
        for _ in range(learners):
            features = self.rng.choice(dim, size=min(d_sub, dim), replace=False)
            sample = self.rng.integers(0, n, n)
            direction, threshold = _fld(cover[sample][:, features], stego[sample][:, features])
            members.append((features, direction, threshold))
            out = np.setdiff1d(np.arange(n), sample)
            oob_votes[0, out] += cover[out][:, features] @ direction > threshold
            oob_votes[1, out] += stego[out][:, features] @ direction > threshold
            oob_seen[out] += 1
        seen = oob_seen > 0
        called = oob_votes[:, seen] > oob_seen[seen] / 2
        oob_error = 0.5 * (called[0].mean() + (1 - called[1]).mean()) if seen.any() else 0.5
        return members, oob_error

    def fit(self, cover, stego):
        """cover[i] and stego[i] are the features of one tile before and after hiding."""
        self.mean = cover.mean(axis=0)
        self.scale = cover.std(axis=0) + 1e-9
        cover, stego = (cover - self.mean) / self.scale, (stego - self.mean) / self.scale
        if self.d_sub is None:
            # A smaller ensemble is enough to rank the sizes.
            self.d_sub = min(self.SUBSPACES,
                             key=lambda d: self._train(cover, stego, d, self.learners // 2)[1])
        self.members, self.oob_error = self._train(cover, stego, self.d_sub, self.learners)
        return self

    def votes(self, features):
        """The fraction of learners that call each row stego."""
        features = (features - self.mean) / self.scale
        votes = np.zeros(features.shape[0])
        for chosen, direction, threshold in self.members:
            votes += features[:, chosen] @ direction > threshold
        return votes / len(self.members)


def photo_splits(photos, repetitions, seed=0):
    """Random halves of the source photos, as boolean masks over the tiles: each
    repetition trains on the tiles of one half and tests on the other."""
    photos = np.asarray(photos)
    names = np.unique(photos)
    rng = np.random.default_rng(seed)
    for _ in range(repetitions):
        chosen = rng.permutation(names)[: len(names) // 2]
        yield np.isin(photos, chosen)
