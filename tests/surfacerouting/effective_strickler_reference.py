"""Effective Strickler coefficient of cropped soil (cultivation 2), transcribed from the description of the
roughness on its own, for the table of overland_flow_kernels_test.cpp. Prints one line per case:
v h rc D ax ay -> result (17 digits)."""

import math

KST = 20.0
CWR = 1.1
MIN_CROP_DEPTH = 0.001
MAX_ERROR_ANL = 1e-6
MAX_ITER_ANL = 50


def strickler(v, h, s, D, ax, ay):
    lam = 0.0
    if not (D < 0.001 or h < MIN_CROP_DEPTH):
        rs = D * v * 1000000
        if rs < 800:
            cw = 3.07 * rs ** -0.168
        elif rs < 8000:
            cw = 1.0
        elif rs < 10000:
            cw = 1.2
        else:
            cw = CWR
        i = s
        if cw * s / v ** 2 > 0.04:
            i = v ** 2 / cw / 25
        a = 50 * D
        if a > MAX_ERROR_ANL:
            last = 0.0
            for _ in range(MAX_ITER_ANL):
                a = 128.9 * cw * D * (a * 9.8159 * i / (v ** 2 * 0.5) + 1) ** -2.14
                if abs(a - last) <= MAX_ERROR_ANL:
                    break
                last = a
        b = 0.24 * a ** 0.59 * (cw * D) ** 0.41
        r = 1.15 * (a / ax) ** -0.48 + 0.5 * (b / ay) ** 1.1
        fr = v / math.sqrt(9.8159 * h)
        ayp = max(ay, 5 * D)
        beta = ayp / (ayp - D)
        if beta ** 3 * fr > 0.666:
            fr = 2 / (3 * beta ** 3)
        if fr < 0.05:
            fr = 0.05
            t = 799.9999999999999
        else:
            t = 2 / fr ** 2
        y = 0.6
        for _ in range(MAX_ITER_ANL):
            nxt = 2 * fr * (y - beta) / (y * y - 1)
            change = abs(nxt - y)
            y = nxt
            if change <= 0.0001:
                break
        lam = 4 * h * D / (ayp * ax) * (1.31 * cw * r + (1 - y) * t)
    root = h ** 0.3333
    e = 78.5272 / ((78.5272 / (KST ** 2 * root) + lam) * root)
    return math.sqrt(e) if e > 0 else 0.001


CASES = [  # v, h, s, D, ax, ay
    (0.05, 0.02, 0.1, 0.005, 0.25, 0.10),
    (0.20, 0.05, 0.2, 0.010, 0.50, 0.20),
    (0.01, 0.01, 0.05, 0.002, 0.15, 0.08),
    (1.50, 0.10, 0.3, 0.008, 0.30, 0.30),
    (0.40, 0.03, 0.02, 0.004, 0.20, 0.012),
    (0.90, 0.04, 0.1, 0.010, 0.40, 0.25),
]

for v, h, s, D, ax, ay in CASES:
    print("{%g, %g, %g, %g, %g, %g, %.17g}," % (v, h, s, D, ax, ay, strickler(v, h, s, D, ax, ay)))
