/*
 * Big files go up resumably (tus, through tus-js-client at /tus/): a dropped connection or a
 * restarted server is retried with back-off and the upload goes on from the offset the server
 * holds; a page loaded again finds the upload it had begun (the client keeps its address by
 * the file's fingerprint); an expired login is asked for again, then the upload goes on.
 * Small files keep the plain upload, which costs one request.
 */

var RESUMABLE_FROM = 8 * 1024 * 1024;
var RESUMABLE_CHUNK = 8 * 1024 * 1024;
var RETRY_DELAYS_MS = [0, 1000, 3000, 5000, 10000, 20000, 30000, 60000];

// The resumable uploads under way: {upload, cancelled, url, file, folder, $row}.
var resumables = [];

function resumableFits(file) {
    return file.size >= RESUMABLE_FROM && window.tus && tus.isSupported;
}

// The folder as a plain path, as a script would name it: "/" and its parts decoded.
function plainFolder(folder) {
    var parts = folderParts(folder);
    var plain = [];
    for (var i = 0; i < parts.length; i++) {
        plain.push(decodePart(parts[i]));
    }
    return '/' + plain.join('/');
}

function forgetResumable(entry) {
    var at = $.inArray(entry, resumables);
    if (at >= 0) {
        resumables.splice(at, 1);
    }
}

// The answer behind a failure, in the shape the plain upload's rows read it.
function failureAnswer(error) {
    var response = error && error.originalResponse;
    if (!response) {
        return {status: 0, responseText: ''};
    }
    return {status: response.getStatus(), responseText: response.getBody() || ''};
}

function sendResumable(file, folder) {
    var entry = {upload: null, cancelled: false, url: null, file: file, folder: folder,
                 $row: addUploadRow(file)};
    resumables.push(entry);
    runResumable(entry, null);
    refreshUploadIndicator();
}

// Runs the upload of `entry`; `resumeAt`, when given, is its address on the server, so that
// it goes on from there rather than being looked for or created.
function runResumable(entry, resumeAt) {
    var file = entry.file;
    var $row = entry.$row;
    var $bar = $row.find('.progress-bar');
    var upload = new tus.Upload(file, {
        endpoint: 'tus/',
        uploadUrl: resumeAt,
        chunkSize: RESUMABLE_CHUNK,
        retryDelays: RETRY_DELAYS_MS,
        metadata: {filename: file.name, folder: plainFolder(entry.folder)},
        storeFingerprintForResuming: true,
        removeFingerprintOnSuccess: true,
        // Kept by the page too: the client forgets the address when the server refuses it
        // (as it does while the login has expired).
        onUploadUrlAvailable: function () {
            entry.url = upload.url;
        },
        onProgress: function (sent, total) {
            if (total > 0) {
                var percent = Math.floor(sent * 100 / total);
                $bar.css('width', percent + '%').text(percent + '%').attr('aria-valuenow', percent);
            }
        },
        onShouldRetry: function (error) {
            var status = failureAnswer(error).status;
            // An expired login is not retried: it is asked for (see onError).
            return status === 0 || status >= 500 || status === 409 || status === 423;
        },
        onSuccess: function () {
            forgetResumable(entry);
            $row.removeClass('uploading');
            $bar.removeClass('progress-bar-striped active').addClass('progress-bar-success')
                .css('width', '100%').text(t('uploaded'));
            list({keep: true, show: file.name});
            closeWhenAllDone();
            refreshAbortButton();
        },
        onError: function (error) {
            if (entry.cancelled) {
                return;
            }
            var answer = failureAnswer(error);
            if (answer.status === 401) {
                // The server kept what arrived: the login is asked for, and after it the
                // upload goes on from there. The box steps aside for the login's.
                afterNextLogin(function () {
                    if (!entry.cancelled) {
                        runResumable(entry, entry.url);
                    }
                });
                hideUploadDialog();
                showUser(null);
                list();
                $('#loginModal').modal('show');
                return;
            }
            forgetResumable(entry);
            markUploadFailed($row, uploadFailure(answer));
            refreshAbortButton();
        }
    });
    entry.upload = upload;
    if (resumeAt) {
        upload.start();
        return;
    }
    upload.findPreviousUploads().then(function (previous) {
        if (previous.length) {
            upload.resumeFromPreviousUpload(previous[0]);
        }
        upload.start();
    });
}

// Cancelling ends the uploads on the server too, so nothing is kept for them there.
function stopResumables() {
    var stopping = resumables;
    resumables = [];
    for (var i = 0; i < stopping.length; i++) {
        stopping[i].cancelled = true;
        stopping[i].upload.abort(true);
    }
}
