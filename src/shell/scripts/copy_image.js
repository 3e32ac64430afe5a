// The pixels of one image of the asset server, as a PNG data URL, for the
// window's "copy image" item. Run by the shell in its isolated world, as an
// async function of the image's address. The image is loaded again in CORS
// mode (the asset server allows any origin), so that the canvas it is drawn
// on can be read; the page's own element was loaded without it and cannot.
// Resolves to null when the image does not load or is larger than the shell
// takes.
(async (url, maxSide, maxPixels) => {
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.src = url;
    try {
        await image.decode();
    } catch {
        return null;
    }
    const width = image.naturalWidth;
    const height = image.naturalHeight;
    if (!width || !height || width > maxSide || height > maxSide || width * height > maxPixels)
        return null;
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    canvas.getContext("2d").drawImage(image, 0, 0);
    const png = await new Promise((done) => canvas.toBlob(done, "image/png"));
    if (!png) return null;
    return await new Promise((done) => {
        const reader = new FileReader();
        reader.onload = () => done(reader.result);
        reader.onerror = () => done(null);
        reader.readAsDataURL(png);
    });
})
