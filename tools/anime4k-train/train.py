#!/usr/bin/python3
"""Trains the weights of the Anime4K-style 2x upscaler that the GL presenter runs.

How the committed weights were made
-----------------------------------
    apt-get install python3-torch python3-numpy python3-pil   # training only, not a build dependency
    /usr/bin/python3 tools/anime4k-train/train.py            # defaults below; about 6 minutes on one CPU thread

The network has exactly the layout of the presenter's ten passes (all convolutions 3x3, edges clamped):

    conv1  (passes 0, 1)    RGB of the frame            -> 8 features (two RGBA16F textures)
    conv2  (passes 2, 3)    CReLU of 8 features = 16    -> 8 features
    conv3  (passes 4, 5)    CReLU of 8 features = 16    -> 8 features
    conv4  (passes 6, 7, 8) CReLU of 8 features = 16    -> 12 features (R, G, B for the 4 sub-pixels)
    pass 9                  depth to space 2x of the 12 features + the frame sampled bilinearly

CReLU(x) = [max(x, 0), max(-x, 0)], channels of the first input texture first, then of the second, positive
halves before negative halves. Sub-pixel k = dy * 2 + dx (dy = 0 is the upper row).

Training pictures are what this machine has, nothing downloaded:
  * Debian-shipped raster pictures: the Adwaita 512x512 icons (adwaita-icon-theme) and the desktop-base
    theme pictures (grub backgrounds, login previews) if that package is installed;
  * cartoon scenes rendered here with PIL (gradient skies, outlined shapes, flat and shaded fills,
    painted-looking noise, DejaVu text), drawn at 2x and reduced with Lanczos so that edges are smooth.
Each picture is the high-resolution target; its low-resolution input is the 2x2 box average. Every fifth
Debian picture (in sorted path order) and a separately seeded set of rendered scenes are held out and only
used for the PSNR report printed at the end (network against plain bilinear, whole pictures).

The weights go to assets/anime4k/weights.txt (text; the build turns it into the pass shaders) together with
a small check picture (assets/anime4k/check.txt: a fixed input and this network's output) that the GL tests
compare the shaders against.
"""

import argparse
import glob
import math
import os
import random
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F
from PIL import Image, ImageDraw, ImageFilter, ImageFont

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"


class Upscaler(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv2d(3, 8, 3)
        self.conv2 = nn.Conv2d(16, 8, 3)
        self.conv3 = nn.Conv2d(16, 8, 3)
        self.conv4 = nn.Conv2d(16, 12, 3)

    @staticmethod
    def crelu(x):
        return torch.cat([F.relu(x), F.relu(-x)], dim=1)

    @staticmethod
    def pad(x):
        return F.pad(x, (1, 1, 1, 1), mode="replicate")

    def forward(self, x):
        f = self.conv1(self.pad(x))
        f = self.conv2(self.pad(self.crelu(f)))
        f = self.conv3(self.pad(self.crelu(f)))
        r = self.conv4(self.pad(self.crelu(f)))
        return bilinear2x(x) + F.pixel_shuffle(r, 2)


def bilinear2x(x):
    # Texel-centre sampling with clamped edges, as GL_LINEAR with GL_CLAMP_TO_EDGE samples it.
    return F.interpolate(x, scale_factor=2, mode="bilinear", align_corners=False)


def downscale(hr):
    return F.avg_pool2d(hr, 2)


# ---------------------------------------------------------------- pictures

def debian_pictures():
    patterns = [
        "/usr/share/icons/Adwaita/512x512/**/*.png",
        "/usr/share/desktop-base/**/*.png",
        "/usr/share/desktop-base/**/*.jpg",
    ]
    paths = set()
    for pattern in patterns:
        paths.update(glob.glob(pattern, recursive=True))
    out = []
    for path in sorted(paths):
        try:
            img = Image.open(path)
            img.load()
        except Exception:
            continue
        if min(img.size) < 96:
            continue
        out.append((path, img))
    return out


def flatten(img, rng):
    """RGB float array in [0, 1]; transparent pictures are laid over a random flat colour."""
    img = img.convert("RGBA")
    back = Image.new("RGBA", img.size, tuple(int(v) for v in rng.integers(0, 256, 3)) + (255,))
    back.alpha_composite(img)
    arr = np.asarray(back.convert("RGB"), dtype=np.float32) / 255.0
    h, w = arr.shape[0] // 2 * 2, arr.shape[1] // 2 * 2
    return arr[:h, :w]


def render_scene(rng, width=512, height=384):
    ss = 2
    w, h = width * ss, height * ss
    img = Image.new("RGB", (w, h))
    draw = ImageDraw.Draw(img)
    top = rng.integers(0, 256, 3)
    bottom = rng.integers(0, 256, 3)
    horizon = int(h * rng.uniform(0.3, 0.7))
    for y in range(horizon):
        t = y / max(1, horizon - 1)
        draw.line([(0, y), (w, y)], fill=tuple(int(v) for v in top * (1 - t) + bottom * t))
    ground = tuple(int(v) for v in rng.integers(0, 200, 3))
    draw.rectangle([0, horizon, w, h], fill=ground)
    fonts = sorted(glob.glob(os.path.join(FONT_DIR, "*.ttf")))
    for _ in range(int(rng.integers(12, 30))):
        kind = rng.integers(0, 5)
        fill = tuple(int(v) for v in rng.integers(0, 256, 3))
        outline = tuple(int(v) for v in rng.integers(0, 80, 3))
        lw = int(rng.integers(0, 4) * ss)
        x0, y0 = int(rng.integers(-w // 8, w)), int(rng.integers(-h // 8, h))
        sw, sh = int(rng.integers(10, w // 3)), int(rng.integers(10, h // 3))
        if kind == 0:
            draw.ellipse([x0, y0, x0 + sw, y0 + sh], fill=fill, outline=outline, width=lw)
        elif kind == 1:
            draw.rectangle([x0, y0, x0 + sw, y0 + sh], fill=fill, outline=outline, width=lw)
        elif kind == 2:
            n = int(rng.integers(3, 8))
            pts = [(x0 + int(rng.integers(0, sw)), y0 + int(rng.integers(0, sh))) for _ in range(n)]
            draw.polygon(pts, fill=fill, outline=outline)
        elif kind == 3:
            pts = [(int(rng.integers(0, w)), int(rng.integers(0, h))) for _ in range(int(rng.integers(2, 6)))]
            draw.line(pts, fill=outline, width=max(1, lw))
        elif fonts:
            size = int(rng.integers(9, 40)) * ss
            font = ImageFont.truetype(fonts[int(rng.integers(0, len(fonts)))], size)
            text = "".join(chr(int(c)) for c in rng.integers(0x41, 0x5B, int(rng.integers(3, 14))))
            if rng.random() < 0.5:
                text = "".join(chr(int(c)) for c in rng.integers(0x430, 0x450, int(rng.integers(3, 14))))
            draw.text((x0, y0), text, fill=fill, font=font, stroke_width=int(rng.integers(0, 2)) * ss,
                      stroke_fill=outline)
    arr = np.asarray(img, dtype=np.float32)
    # Shading and a little paint-like grain, then smooth edges by supersampling.
    yy = np.linspace(0, 1, h, dtype=np.float32)[:, None, None]
    arr = arr * (0.8 + 0.3 * yy * rng.uniform(0, 1))
    grain = rng.normal(0, rng.uniform(0, 6), (h // 4, w // 4, 3)).astype(np.float32)
    grain = np.kron(grain, np.ones((4, 4, 1), dtype=np.float32))
    arr = np.clip(arr + grain, 0, 255).astype(np.uint8)
    img = Image.fromarray(arr).filter(ImageFilter.GaussianBlur(rng.uniform(0.0, 1.2)))
    img = img.resize((width, height), Image.LANCZOS)
    return np.asarray(img, dtype=np.float32) / 255.0


def to_tensor(arr):
    return torch.from_numpy(np.ascontiguousarray(arr.transpose(2, 0, 1))).unsqueeze(0)


class PatchSampler:
    def __init__(self, pictures, patch, rng):
        self.pictures = [p for p in pictures if p.shape[0] >= patch and p.shape[1] >= patch]
        self.patch = patch
        self.rng = rng

    def batch(self, n):
        out = np.empty((n, 3, self.patch, self.patch), dtype=np.float32)
        i = 0
        while i < n:
            pic = self.pictures[int(self.rng.integers(0, len(self.pictures)))]
            y = int(self.rng.integers(0, pic.shape[0] - self.patch + 1)) // 2 * 2
            x = int(self.rng.integers(0, pic.shape[1] - self.patch + 1)) // 2 * 2
            p = pic[y:y + self.patch, x:x + self.patch]
            # Flat patches teach nothing; keep only a few of them.
            if p.std() < 0.02 and self.rng.random() < 0.9:
                continue
            if self.rng.random() < 0.5:
                p = p[:, ::-1]
            if self.rng.random() < 0.5:
                p = p.transpose(1, 0, 2)
            out[i] = p.transpose(2, 0, 1)
            i += 1
        return torch.from_numpy(out)


def psnr(a, b):
    mse = float(torch.mean((a - b) ** 2))
    return 99.0 if mse <= 1e-12 else 10.0 * math.log10(1.0 / mse)


# ---------------------------------------------------------------- output

def fmt(v):
    return "%.7g" % float(v)


def write_weights(model, path, header):
    layers = [("conv1", model.conv1), ("conv2", model.conv2), ("conv3", model.conv3), ("conv4", model.conv4)]
    lines = ["# " + h if h else "#" for h in header]
    for name, conv in layers:
        w = conv.weight.detach().numpy()  # [out, in, ky, kx]
        b = conv.bias.detach().numpy()
        lines.append("layer %s %d %d" % (name, w.shape[0], w.shape[1]))
        for o in range(w.shape[0]):
            lines.append(" ".join(fmt(v) for v in w[o].reshape(-1)))
        lines.append(" ".join(fmt(v) for v in b))
    write_text(path, "\n".join(lines) + "\n")


def check_picture():
    """A fixed 12x10 picture with edges, a gradient and a dot, also built by the GL test."""
    h, w = 10, 12
    arr = np.zeros((h, w, 3), dtype=np.uint8)
    for y in range(h):
        for x in range(w):
            r = (x * 255) // (w - 1)
            g = 230 if (x + y) % 5 < 2 else 30
            b = 200 if x >= 6 and y >= 4 else 40
            if x == 3 and y == 2:
                r, g, b = 255, 255, 255
            arr[y, x] = (r, g, b)
    return arr


def write_check(model, path):
    arr = check_picture()
    with torch.no_grad():
        out = model(to_tensor(arr.astype(np.float32) / 255.0)).clamp(0, 1)[0].numpy()
    h, w = out.shape[1], out.shape[2]
    lines = ["# output of the network for the check picture, rows top first, R G B in 0..255 as floats",
             "size %d %d" % (w, h)]
    for y in range(h):
        lines.append(" ".join("%.2f %.2f %.2f" % tuple(out[:, y, x] * 255.0) for x in range(w)))
    write_text(path, "\n".join(lines) + "\n")


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--steps", type=int, default=8000)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--patch", type=int, default=64, help="high-resolution patch size")
    ap.add_argument("--scenes", type=int, default=60, help="rendered training scenes")
    ap.add_argument("--held-out-scenes", type=int, default=8)
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--out", default=os.path.join(REPO, "assets", "anime4k"))
    args = ap.parse_args()

    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    rng = np.random.default_rng(args.seed)
    started = time.time()

    train, held = [], []
    shipped = debian_pictures()
    for i, (path, img) in enumerate(shipped):
        (held if i % 5 == 4 else train).append(flatten(img, rng))
    n_shipped_train, n_shipped_held = len(train), len(held)
    for _ in range(args.scenes):
        train.append(render_scene(rng))
    held_rng = np.random.default_rng(args.seed + 1000)
    for _ in range(args.held_out_scenes):
        held.append(render_scene(held_rng))
    print("pictures: %d shipped + %d rendered for training, %d shipped + %d rendered held out"
          % (n_shipped_train, args.scenes, n_shipped_held, args.held_out_scenes), flush=True)

    model = Upscaler()
    # Start from "no correction": the residual begins at zero.
    with torch.no_grad():
        model.conv4.weight.mul_(0.1)
        model.conv4.bias.zero_()
    opt = torch.optim.Adam(model.parameters(), lr=3e-3)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=args.steps, pct_start=0.1)
    sampler = PatchSampler(train, args.patch, rng)
    for step in range(1, args.steps + 1):
        hr = sampler.batch(args.batch)
        lr = downscale(hr)
        loss = F.l1_loss(model(lr), hr)
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        if step % 500 == 0 or step == 1:
            print("step %5d  l1 %.5f  %.0fs" % (step, float(loss), time.time() - started), flush=True)

    model.eval()
    scores = {"shipped": ([], []), "rendered": ([], [])}
    with torch.no_grad():
        for n, pic in enumerate(held):
            hr = to_tensor(pic)
            lr = downscale(hr)
            net_scores, bil_scores = scores["shipped" if n < n_shipped_held else "rendered"]
            net_scores.append(psnr(model(lr).clamp(0, 1), hr))
            bil_scores.append(psnr(bilinear2x(lr).clamp(0, 1), hr))
    lines = []
    for label, (net_scores, bil_scores) in scores.items():
        if net_scores:
            lines.append("%d %s: network %.2f dB, bilinear %.2f dB" % (
                len(net_scores), label, np.mean(net_scores), np.mean(bil_scores)))
    net = float(np.mean(scores["shipped"][0] + scores["rendered"][0]))
    bil = float(np.mean(scores["shipped"][1] + scores["rendered"][1]))
    report = "held-out PSNR over %d pictures: network %.2f dB, bilinear %.2f dB (%+.2f dB); %s" % (
        len(held), net, bil, net - bil, "; ".join(lines))
    print(report, flush=True)

    header = [
        "Weights of the Anime4K-style 2x upscaler, made by tools/anime4k-train/train.py:",
        "  /usr/bin/python3 tools/anime4k-train/train.py --steps %d --batch %d --patch %d --scenes %d --seed %d"
        % (args.steps, args.batch, args.patch, args.scenes, args.seed),
        "  (PyTorch %s on CPU, %.0f s). Pictures: %d Debian-shipped (Adwaita icons, desktop-base themes) and"
        % (torch.__version__, time.time() - started, n_shipped_train + n_shipped_held),
        "  %d rendered cartoon scenes; input = 2x2 box average of the picture, loss L1." % args.scenes,
    ] + ["  " + part for part in report.split("; ")] + [
        "",
        "Format: 'layer NAME OUT IN', then OUT lines of IN*9 weights (input channel, then row dy=-1..1, then",
        "column dx=-1..1), then one line of OUT biases. conv1 reads RGB; the others read the CReLU of the",
        "previous layer's 8 outputs (16 channels: positives of both textures, then negatives).",
    ]
    write_weights(model, os.path.join(args.out, "weights.txt"), header)
    write_check(model, os.path.join(args.out, "check.txt"))
    print("wrote %s" % os.path.join(args.out, "weights.txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
